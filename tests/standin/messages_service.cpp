/*
 * Records the bodies sent to a switch route and a sync route and answers the syncs from a queue
 * the test fills. A request without an Authorization header gets 401 before anything is recorded.
 * Handlers and accessors share one lock, and the accessors return copies. The handlers capture
 * this, so the service must outlive their use.
 */
#include "standin/messages_service.hpp"

namespace vorn::standin {

MessagesService::MessagesService(Server& server, std::string assistant) : assistant_(std::move(assistant)) {
  server.route("PUT", switch_path(), [this](const Request& request) {
    if (!request.header("Authorization")) return Reply::detail(401, "Not signed in");
    std::lock_guard hold(lock_);
    switches_.push_back(request.json());
    return Reply::json(200, Json{{"on", request.json().value("on", false)}});
  });
  server.route("POST", sync_path(), [this](const Request& request) {
    if (!request.header("Authorization")) return Reply::detail(401, "Not signed in");
    std::lock_guard hold(lock_);
    syncs_.push_back(request.json());
    // The body is recorded first, so a sync shows in syncs() whichever answer it gets. Each queued
    // answer serves one sync, oldest first.
    if (answers_.empty()) return Reply::json(200, Json{{"ok", true}});
    Json answer = std::move(answers_.front());
    answers_.pop_front();
    return Reply::json(200, answer);
  });
}

void MessagesService::answer_next_sync(Json body) {
  std::lock_guard hold(lock_);
  answers_.push_back(std::move(body));
}

std::vector<Json> MessagesService::syncs() const {
  std::lock_guard hold(lock_);
  return syncs_;
}

std::vector<Json> MessagesService::switches() const {
  std::lock_guard hold(lock_);
  return switches_;
}

}  // namespace vorn::standin
