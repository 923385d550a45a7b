/*
 * Answers the app list, deploys and deletions for tests, refusing requests without a bearer token
 * but accepting whatever token is given. Only the list route exists from the start; the accept
 * methods add one for each app or id. The list and deploy handlers use this object, so it must
 * outlive their use.
 */
#include "standin/apps_service.hpp"

namespace vorn::standin {

namespace {

std::optional<Reply> unsigned_request(const Request& request) {
  auto bearer = request.header("Authorization");
  if (!bearer || !bearer->starts_with("Bearer ")) return Reply::detail(401, "Not signed in");
  return std::nullopt;
}

}  // namespace

AppsService::AppsService(Server& server) : server_(server) {
  server.route("GET", std::string(list_path), [this](const Request& request) {
    if (auto refused = unsigned_request(request)) return *refused;
    std::lock_guard hold(lock_);
    return Reply::json(200, list_);
  });
}

void AppsService::set_list(Json body) {
  std::lock_guard hold(lock_);
  list_ = std::move(body);
}

void AppsService::accept_deploys(const std::string& app) {
  server_.route("POST", deploys_path(app), [this, app](const Request& request) {
    if (auto refused = unsigned_request(request)) return *refused;
    auto parts = read_form(request);
    // The manifest has to be the first part of the form.
    if (!parts || parts->empty() || parts->front().name != "manifest") return Reply::detail(400, "not a deploy form");
    auto manifest = parse_json_strict(parts->front().bytes);
    std::lock_guard hold(lock_);
    // A manifest that does not parse is recorded as null and still answered with 201.
    deploys_.push_back({app, *request.header("Authorization"), manifest ? *manifest : Json(nullptr), *parts});
    return Reply::json(201, Json{{"app", app}, {"url", "https://" + app + ".apps.example.test/"}, {"deploy_id", "dep-1"}});
  });
}

void AppsService::accept_delete(const std::string& id) {
  server_.route("DELETE", std::string(list_path) + "/" + id, [](const Request& request) {
    if (auto refused = unsigned_request(request)) return *refused;
    // The list is left unchanged; only set_list alters it.
    return Reply{204, ""};
  });
}

std::vector<Deploy> AppsService::deploys() const {
  std::lock_guard hold(lock_);
  return deploys_;
}

}  // namespace vorn::standin
