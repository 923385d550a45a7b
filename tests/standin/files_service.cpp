/*
 * Keeps one switch per assistant behind a GET and a PUT route, with a single holder at a time.
 * add_assistant() creates the record and registers both routes; their handlers check the bearer
 * header and the down flag, then read or change the record under the lock. held_elsewhere() and
 * set_down() change the same state from the test. The handlers capture this, so the service must
 * live as long as the server can call them.
 */
#include "standin/files_service.hpp"

namespace vorn::standin {

FilesService::FilesService(Server& server, std::string this_device) : server_(server), this_device_(std::move(this_device)) {}

Json FilesService::answer(const Switch& s) const {
  Json out = Json::object();
  out["on"] = s.on;
  out["device"] = s.device ? Json(*s.device) : Json(nullptr);
  // A switch without a holder compares unequal to any device name, so this is false for it.
  out["this_device"] = s.on && s.device == this_device_;
  out["connected"] = false;
  out["folders"] = s.folders;
  return out;
}

void FilesService::add_assistant(const std::string& id) {
  {
    std::lock_guard hold(lock_);
    switches_[id];
  }
  // Takes and releases the lock itself, so a handler must call it before locking: a std::mutex
  // cannot be locked twice by one thread. The bearer check comes first, so an unsigned request
  // gets 401 even while the routes are down.
  auto refused = [this](const Request& request) -> std::optional<Reply> {
    auto bearer = request.header("Authorization");
    if (!bearer || !bearer->starts_with("Bearer ")) return Reply::detail(401, "Not signed in");
    std::lock_guard hold(lock_);
    if (down_) return Reply::detail(503, "Service Unavailable");
    return std::nullopt;
  };
  server_.route("GET", path(id), [this, id, refused](const Request& request) {
    if (auto r = refused(request)) return *r;
    std::lock_guard hold(lock_);
    return Reply::json(200, answer(switches_[id]));
  });
  server_.route("PUT", path(id), [this, id, refused](const Request& request) {
    if (auto r = refused(request)) return *r;
    Json body = request.json();
    if (!body.is_object() || !body.contains("on") || !body["on"].is_boolean() || !body.contains("folders") ||
        !body["folders"].is_number_unsigned())
      return Reply::detail(422, "on and folders are needed");
    std::lock_guard hold(lock_);
    Switch& s = switches_[id];
    // A free switch can be claimed, and the holder can change it. After held_elsewhere(id,
    // "other"), a PUT with on false changes nothing and still gets 200, with on true, device
    // "other" and this_device false.
    const bool mine = !s.on || s.device == this_device_;
    if (mine) {
      s.on = body["on"].get<bool>();
      s.device = s.on ? std::optional(this_device_) : std::nullopt;
      s.folders = body["folders"].get<std::uint32_t>();
    }
    return Reply::json(200, answer(s));
  });
}

void FilesService::held_elsewhere(const std::string& id, const std::string& device) {
  std::lock_guard hold(lock_);
  switches_[id] = Switch{true, device, 1};
}

FilesService::Switch FilesService::get(const std::string& id) const {
  std::lock_guard hold(lock_);
  auto it = switches_.find(id);
  return it == switches_.end() ? Switch{} : it->second;
}

void FilesService::set_down(bool down) {
  std::lock_guard hold(lock_);
  down_ = down;
}

}  // namespace vorn::standin
