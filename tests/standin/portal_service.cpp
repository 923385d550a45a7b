#include "standin/portal_service.hpp"

namespace vorn::standin {

namespace {

std::string portal_route(std::string_view path) { return std::string(portal_prefix) + std::string(path); }

Reply bytes_reply(const std::optional<std::string>& content_type, const std::string& bytes) {
  Reply reply{200, bytes, {}};
  if (content_type) reply.headers.emplace_back("Content-Type", *content_type);
  return reply;
}

// The value of `name="..."` in a Content-Disposition line.
std::optional<std::string> disposition_value(std::string_view line, std::string_view name) {
  // The key includes the opening quote, so the value starts right after the match and runs to the
  // next quote.
  std::string key = std::string(name) + "=\"";
  for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
    // A match must start the line or follow a space or semicolon. Without this, looking for `name`
    // in `filename="a.txt"; name="f"` would stop inside `filename` and return `a.txt` instead of
    // `f`.
    if (at > 0 && line[at - 1] != ' ' && line[at - 1] != ';') continue;
    auto start = at + key.size();
    auto end = line.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(start, end - start));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<FormPart>> read_form(const Request& request) {
  auto type = request.header("Content-Type");
  if (!type || !type->starts_with("multipart/form-data; boundary=")) return std::nullopt;
  // The prefix check above guarantees that the first '=' is the one after `boundary`, so
  // `boundary=XY` gives the delimiter `--XY`.
  std::string delimiter = "--" + type->substr(type->find('=') + 1);
  std::string_view body = request.body;
  std::vector<FormPart> parts;
  if (!body.starts_with(delimiter)) return std::nullopt;
  body.remove_prefix(delimiter.size());
  // Here the body stands just behind a delimiter: a line break means another part follows, while
  // `--` marks the end of the form and is checked after the loop.
  while (body.starts_with("\r\n")) {
    body.remove_prefix(2);
    auto head_end = body.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return std::nullopt;
    FormPart part;
    std::string_view head = body.substr(0, head_end);
    while (!head.empty()) {
      auto line_end = head.find("\r\n");
      auto line = head.substr(0, line_end);
      if (line.starts_with("Content-Disposition: form-data;")) {
        part.name = disposition_value(line, "name").value_or("");
        part.file_name = disposition_value(line, "filename");
      } else if (line.starts_with("Content-Type: ")) {
        part.content_type = std::string(line.substr(14));
      }
      // The last header line has no line break inside `head`, so the search gives npos and the
      // loop ends by emptying the view.
      head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    }
    body.remove_prefix(head_end + 4);
    // The line break before a delimiter belongs to the delimiter, so it is searched for together
    // with it and left out of the part's bytes. Line breaks within the content are kept.
    auto end = body.find("\r\n" + delimiter);
    if (end == std::string_view::npos) return std::nullopt;
    part.bytes = std::string(body.substr(0, end));
    parts.push_back(std::move(part));
    body.remove_prefix(end + 2 + delimiter.size());
  }
  if (!body.starts_with("--")) return std::nullopt;
  return parts;
}

// Most handlers registered here capture `this`, so the service must outlive the server's handling
// of requests.
PortalService::PortalService(Server& server) : server_(server) {
  auto guarded = [this](auto answer) {
    // The argument of value_or is evaluated first, so `answer` runs even for a refused request and
    // its reply is then dropped. Handlers passed here should therefore do nothing but build a
    // reply.
    return [this, answer](const Request& request) { return refused(request).value_or(answer(request)); };
  };
  // The server looks routes up by exact method and path, so each method needs a registration of
  // its own.
  for (auto method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    server.route(method, portal_route(me_path), guarded([](const Request& request) {
      return Reply::json(200, Json{{"method", request.method}, {"authorization", request.header("Authorization").value_or("")}});
    }));
  }
  server.route("POST", portal_route(echo_path), guarded([](const Request& request) {
    Json seen = Json::object();
    seen["content_type"] = request.header("Content-Type") ? Json(*request.header("Content-Type")) : Json(nullptr);
    seen["body"] = request.body;
    return Reply::json(200, seen);
  }));
  server.route("POST", portal_route(upload_path), guarded([](const Request& request) {
    auto parts = read_form(request);
    if (!parts) return Reply::detail(400, "not a form");
    Json listed = Json::array();
    for (const auto& part : *parts) {
      Json entry = Json::object();
      entry["name"] = part.name;
      entry["file_name"] = part.file_name ? Json(*part.file_name) : Json(nullptr);
      entry["content_type"] = part.content_type ? Json(*part.content_type) : Json(nullptr);
      entry["bytes"] = part.bytes;
      listed.push_back(std::move(entry));
    }
    return Reply::json(201, Json{{"parts", listed}});
  }));
}

// Returns the 401 to send, or nothing when the request may go on. The scheme is matched with its
// exact case and one space; those seven characters are cut off, so `Bearer abc` is looked up as
// `abc`.
std::optional<Reply> PortalService::refused(const Request& request) const {
  auto bearer = request.header("Authorization");
  if (!bearer || !bearer->starts_with("Bearer ")) return Reply::detail(401, "Not signed in");
  std::lock_guard hold(lock_);
  if (revoked_.contains(bearer->substr(7))) return Reply::detail(401, "Session expired");
  return std::nullopt;
}

void PortalService::revoke(const std::string& access_token) {
  std::lock_guard hold(lock_);
  revoked_.insert(access_token);
}

void PortalService::serve_file(const std::string& path, std::optional<std::string> content_type, std::string bytes) {
  server_.route("GET", portal_route(path), [this, content_type, bytes = std::move(bytes)](const Request& request) {
    return refused(request).value_or(bytes_reply(content_type, bytes));
  });
}

// All requests to this path share the one body object, so its `sent` counter adds up over them.
void PortalService::serve_file(const std::string& path, std::shared_ptr<MadeBody> made) {
  server_.route("GET", portal_route(path),
                [this, made](const Request& request) { return refused(request).value_or(Reply::of(200, made)); });
}

void PortalService::serve_tutorial(const std::string& name, std::optional<std::string> content_type, std::string bytes) {
  server_.route("GET", "/portal/tutorials/" + name,
                [content_type, bytes = std::move(bytes)](const Request&) { return bytes_reply(content_type, bytes); });
}

}  // namespace vorn::standin
