/*
 * Serves one assistant's approvals from a list in memory. put stores an item and registers the
 * route that decides it; a decision there changes the item's status and is recorded for
 * decisions(). The handlers share ownership of the state instead of pointing at this object, so
 * they stay valid after it is gone.
 */
#include "standin/approvals_service.hpp"

namespace vorn::standin {

namespace {

std::string list_path(const std::string& agent) { return "/api/portal/agents/" + agent + "/proxy/approvals"; }

}  // namespace

ApprovalsService::ApprovalsService(Server& server, std::string agent) : server_(server), agent_(std::move(agent)) {
  server_.route("GET", list_path(agent_), [shared = shared_](const Request&) {
    std::lock_guard hold(shared->lock);
    return Reply::json(200, Json{{"items", shared->items}});
  });
}

void ApprovalsService::put(const std::string& id, const std::string& status, const std::string& summary) {
  {
    std::lock_guard hold(shared_->lock);
    Json item{{"id", id}, {"status", status}, {"summary", summary}};
    auto& items = shared_->items;
    // A known id is replaced in its place, so the order of the list holds.
    auto found = std::find_if(items.begin(), items.end(), [&](const Json& entry) { return entry["id"] == id; });
    if (found != items.end())
      *found = std::move(item);
    else
      items.push_back(std::move(item));
  }
  server_.route("POST", list_path(agent_) + "/" + id, [shared = shared_, id](const Request& request) {
    const Json body = request.json();
    if (!body.is_object() || !body.contains("decision") ||
        (body["decision"] != "approve" && body["decision"] != "reject"))
      return Reply::detail(422, "decision");
    std::lock_guard hold(shared->lock);
    for (auto& item : shared->items) {
      if (item["id"] != id) continue;
      // Only a pending item can be decided, once; calling put again with pending reopens it, and
      // earlier decisions stay recorded.
      if (item["status"] != "pending") return Reply::detail(409, "already decided");
      item["status"] = body["decision"] == "approve" ? "approved" : "rejected";
      shared->decisions.push_back({id, body["decision"].get<std::string>()});
      return Reply::json(200, item);
    }
    return Reply::detail(404, "Not Found");
  });
}

std::vector<ApprovalDecision> ApprovalsService::decisions() const {
  std::lock_guard hold(shared_->lock);
  return shared_->decisions;
}

}  // namespace vorn::standin
