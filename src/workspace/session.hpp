#pragma once
// Local coding sessions: the `session_start` and `session_stop` commands, their arguments, the
// live-session registry that lets later turns continue a session, and stopping turns. Starting a
// turn is turn_start.hpp's, running it session_runner.hpp's, ending it turn_end.hpp's.
#include "core/agent.hpp"
#include "ground/commands.hpp"
#include "workspace/claude_handover.hpp"
#include "workspace/command_line.hpp"
#include "workspace/session_event.hpp"
#include "workspace/session_home.hpp"
#include "workspace/turn_start.hpp"
#include "workspace/vorn_model.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Sends each envelope to the window "main" as the event `session-event`, held for `account` (the
// one whose page started the session): a page of another account, or of none, is never handed it.
// An envelope that cannot be delivered (no window) is dropped.
std::shared_ptr<const SessionEventSink> session_event_sink(const App& app, std::string account);

struct SessionRegistry;

// One pending stop at most: signals made before anyone looks are kept until taken. Its
// descriptor becomes readable while a stop is pending, so a runner can wait on it with poll().
class StopNotifier {
 public:
  static std::expected<std::shared_ptr<StopNotifier>, std::string> make();
  ~StopNotifier();
  StopNotifier(const StopNotifier&) = delete;
  StopNotifier& operator=(const StopNotifier&) = delete;
  void notify() const;
  bool take() const;  // consumes the pending stop
  int fd() const { return fd_; }

 private:
  explicit StopNotifier(int fd) : fd_(fd) {}
  int fd_;
};

struct LiveSession {
  ClaudeHandover handover;
  std::filesystem::path folder;
  std::optional<std::string> native_session_id;
  std::shared_ptr<std::atomic<std::uint64_t>> counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<const StopNotifier> stop;  // present exactly while a turn starts or runs
  SessionDir session_dir;
  Agent agent = Agent::claude;
  std::string account;  // whose page started it: only that account continues, stops or is shown it
};

// The Ollama cloud service's OpenAI-compatible address.
inline constexpr std::string_view ollama_cloud_base = "https://ollama.com/v1";
inline constexpr std::string_view default_ollama_model = "qwen3-coder:480b-cloud";
bool check_ollama_model(std::string_view name);

// From an object with the snake_case keys or an array of the twelve values in order; the error
// is the reader's reason.
std::expected<StartArgs, std::string> parse_start_args(const Json& value);
std::expected<Mode, std::string> deserialize_mode(const Json& value);

// True when a turn of the session, started by `account`, was starting or running and has been
// told to stop.
bool stop_session(SessionRegistry& registry, const std::string& session_id, const std::string& account);
void stop_all_sessions(SessionRegistry& registry);
void stop_all_sessions(AppState& st);

boost::asio::awaitable<CommandResult> session_start_command(CommandContext& ctx);
CommandResult session_stop_command(CommandContext& ctx);

}  // namespace vorn
