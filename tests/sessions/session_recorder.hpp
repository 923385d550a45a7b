#pragma once
// Collects the envelopes a session emits and lets a test wait for one of them.
#include "core/json.hpp"
#include "workspace/session_event.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::testing {

class SessionRecorder {
 public:
  void record(const Json& envelope) {
    std::lock_guard hold(lock_);
    envelopes_.push_back(envelope);
    changed_.notify_all();
  }
  std::shared_ptr<const SessionEventSink> sink() {
    return std::make_shared<const SessionEventSink>(
        [this](SessionEnvelope envelope, const std::function<void()>& taken) {
          record(session_envelope_json(envelope));
          if (taken) taken();
        });
  }
  // The session's envelopes once the `count`-th one of `type` has arrived (empty after two
  // minutes without it).
  std::vector<Json> wait_for(const std::string& session, std::string_view type, std::size_t count = 1) {
    std::unique_lock hold(lock_);
    std::vector<Json> seen;
    changed_.wait_for(hold, std::chrono::minutes(2), [&] {
      seen = of(session);
      std::size_t found = 0;
      for (const auto& envelope : seen) found += envelope["event"]["type"] == type;
      return found >= count;
    });
    return seen;
  }

 private:
  std::vector<Json> of(const std::string& session) const {
    std::vector<Json> out;
    for (const auto& envelope : envelopes_)
      if (envelope["session_id"] == session) out.push_back(envelope);
    return out;
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Json> envelopes_;
};

inline std::vector<std::string> event_types(const std::vector<Json>& envelopes) {
  std::vector<std::string> types;
  for (const auto& envelope : envelopes) types.push_back(envelope["event"]["type"].get<std::string>());
  return types;
}

}  // namespace vorn::testing
