#pragma once
// The service's Messages bridge routes for one assistant: the switch (PUT .../bridge) and the sync
// (POST .../bridge/sync), which records every body and answers with an outbox the test queues.
#include "standin/standin.hpp"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::standin {

class MessagesService {
 public:
  MessagesService(Server& server, std::string assistant);

  std::string switch_path() const { return "/api/portal/agents/" + assistant_ + "/proxy/messages/bridge"; }
  std::string sync_path() const { return switch_path() + "/sync"; }

  // The next sync is answered with this body (default: {"ok": true}).
  void answer_next_sync(Json body);
  std::vector<Json> syncs() const;     // bodies received, in order
  std::vector<Json> switches() const;  // bodies received, in order

 private:
  std::string assistant_;
  mutable std::mutex lock_;
  std::deque<Json> answers_;
  std::vector<Json> syncs_;
  std::vector<Json> switches_;
};

}  // namespace vorn::standin
