#pragma once
// The Messages bridge's shared status, read by `messages_status` and kept by the bridge loop,
// with the wake-up that `messages_set` gives the loop.
#include "core/locked.hpp"
#include "core/wake_signal.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vorn {

struct MessagesState {
  std::optional<std::uint64_t> last_sync;  // Unix milliseconds of whole seconds
  std::optional<std::string> problem;
  std::uint64_t passed_on = 0;
  std::uint64_t sent = 0;
  std::optional<bool> can_read;  // nothing while not known
};

struct MessagesShared {
  // Only a computer with the Messages application can run the bridge; none on Linux.
  bool supported = false;
  std::optional<std::filesystem::path> home;
  std::filesystem::path sent_record;  // ids of outbox items already sent, kept across restarts
  Locked<MessagesState> state;
  WakeSignal wake;
};

}  // namespace vorn
