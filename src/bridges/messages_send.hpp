#pragma once
// Sending one outbox message through the Messages application: the recipient and text checks, a
// fixed script run with the message as arguments, then a short watch of the Messages database to
// learn whether it left.
#include "platform/child_process.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The script handed to the script runner after "-e"; its arguments are recipient, text and kind.
extern const std::string_view messages_send_script;

// Runs the script runner with these arguments and collects what it printed. The error is why it
// could not be started.
using MessagesScriptRunner = std::function<std::expected<CapturedRun, std::string>(const std::vector<std::string>& args)>;

// The system's script runner within a time limit, so one hung send cannot hold the bridge.
inline constexpr std::chrono::seconds messages_send_limit{60};
MessagesScriptRunner system_script_runner(std::filesystem::path program = "/usr/bin/osascript",
                                          std::chrono::milliseconds limit = messages_send_limit);

struct MessagesSender {
  MessagesScriptRunner run;
  std::function<void(std::chrono::milliseconds)> pause;  // the wait between database checks
};
MessagesSender system_messages_sender();

// Success, or the one sentence that says why the message was not sent.
std::expected<void, std::string> send_message(const MessagesSender& sender, const std::filesystem::path& chat_db,
                                              std::string_view recipient, std::string_view text,
                                              const std::optional<std::string>& service);

}  // namespace vorn
