/*
 * Keeps one on/off record per assistant and serves it over a GET and a PUT route registered for
 * each agent passed in. Handlers and test calls meet in the same locked map, so a record from
 * set() shows in the next GET and a PUT shows in get(). The map sits behind a shared_ptr that the
 * handlers copy, so it outlives the service object if they do.
 */
#include "standin/browser_switch_service.hpp"

namespace vorn::standin {

namespace {

Json record_json(const BrowserSwitch& record) {
  return Json{{"on", record.on},
              {"device", record.device ? Json(*record.device) : Json(nullptr)},
              {"this_device", record.this_device},
              {"connected", record.connected}};
}

}  // namespace

BrowserSwitchService::BrowserSwitchService(Server& server, const std::vector<std::string>& agents) {
  for (const auto& agent : agents) {
    server.route("GET", path(agent), [shared = shared_, agent](const Request&) {
      std::lock_guard hold(shared->lock);
      // operator[] creates a switched-off record for an agent not seen before, so its first GET
      // answers on false and device null.
      return Reply::json(200, record_json(shared->records[agent]));
    });
    server.route("PUT", path(agent), [shared = shared_, agent](const Request& request) {
      const Json body = request.json();
      if (!body.is_object() || !body.contains("on") || !body["on"].is_boolean()) return Reply::detail(422, "on");
      std::lock_guard hold(shared->lock);
      auto& record = shared->records[agent];
      record.on = body["on"].get<bool>();
      // A PUT leaves connected as it was; that flag changes through set().
      record.this_device = record.on;
      record.device = record.on ? std::optional<std::string>("this computer") : std::nullopt;
      return Reply::json(200, record_json(record));
    });
  }
}

void BrowserSwitchService::set(const std::string& agent, BrowserSwitch record) {
  std::lock_guard hold(shared_->lock);
  shared_->records[agent] = std::move(record);
}

BrowserSwitch BrowserSwitchService::get(const std::string& agent) const {
  std::lock_guard hold(shared_->lock);
  auto found = shared_->records.find(agent);
  return found == shared_->records.end() ? BrowserSwitch{} : found->second;
}

}  // namespace vorn::standin
