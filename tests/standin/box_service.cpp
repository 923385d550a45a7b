/*
 * Issues tokens on a project's connect route and checks them on echo routes, which send back what
 * they received. Tokens are kept in one set, so one issued for a project also opens the echo
 * routes used for another. The handlers use this object, which must outlive them.
 */
#include "standin/box_service.hpp"

namespace vorn::standin {

BoxService::BoxService(Server& server) : server_(server) {}

void BoxService::add_project(const std::string& pid, std::optional<std::string> code_origin) {
  server_.route("POST", connect_path(pid), [this, code_origin](const Request& request) {
    if (!request.header("Authorization")) return Reply::detail(401, "Not signed in");
    std::lock_guard hold(lock_);
    // Numbers start at 1 and expire_tokens does not reset them, so a token issued afterwards is a
    // new one.
    const auto token = "box-token-" + std::to_string(++issued_);
    valid_tokens_.insert(token);
    return Reply::json(200, Json{{"code_url", code_origin.value_or(server_.url()) + "/"},
                                 {"preview_url", preview_origin() + "/"},
                                 {"preview_signin", preview_origin() + "/__vorn/auth?t=1"},
                                 {"token", token}});
  });
}

// The body goes out as given; a token in it is not added to valid_tokens_.
void BoxService::answer_next(const std::string& pid, Json body) { server_.script("POST", connect_path(pid), Reply::json(200, body)); }

void BoxService::expire_tokens() {
  std::lock_guard hold(lock_);
  valid_tokens_.clear();
}

std::size_t BoxService::connects() const {
  std::lock_guard hold(lock_);
  // Counts tokens issued, so a connect refused with 401 is left out.
  return issued_;
}

std::optional<Reply> BoxService::refused(const Request& request) const {
  auto bearer = request.header("Authorization");
  std::lock_guard hold(lock_);
  if (!bearer || !bearer->starts_with("Bearer ") || !valid_tokens_.contains(bearer->substr(7)))
    return Reply::detail(401, "bad token");
  return std::nullopt;
}

void BoxService::echo(const std::string& method, const std::string& path) {
  server_.route(method, path, [this](const Request& request) {
    if (auto refusal = refused(request)) return *refusal;
    Json seen = Json::object();
    seen["method"] = request.method;
    seen["target"] = request.target;
    seen["authorization"] = request.header("Authorization").value_or("");
    // Null marks a header that was not sent, as distinct from an empty one.
    seen["ticket"] = request.header("x-opencode-ticket") ? Json(*request.header("x-opencode-ticket")) : Json(nullptr);
    seen["content_type"] = request.header("Content-Type") ? Json(*request.header("Content-Type")) : Json(nullptr);
    seen["body"] = request.body;
    return Reply::json(200, seen);
  });
}

}  // namespace vorn::standin
