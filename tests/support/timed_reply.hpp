#pragma once
// A command's answer as the window would get it, with when it was asked for and when it came.
#include "core/json.hpp"
#include "shell/shell.hpp"

#include <glib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace vorn::testing {

struct TimedReply : shell::ReplySink {
  std::mutex lock;
  std::optional<Json> envelope;
  std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now(), at;
  void send(std::string text) override {
    {
      std::lock_guard hold(lock);
      envelope = parse_json_strict(text).value();
      at = std::chrono::steady_clock::now();
    }
    g_main_context_wakeup(nullptr);  // a test waiting on the main loop looks again
  }
  bool answered() {
    std::lock_guard hold(lock);
    return envelope.has_value();
  }
};

}  // namespace vorn::testing
