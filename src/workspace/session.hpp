#pragma once
// Local coding sessions: the `session_start` arguments, the live-session registry that lets later
// turns continue a session, starting one turn's child, and stopping turns.
#include "core/agent.hpp"
#include "ground/commands.hpp"
#include "workspace/claude_handover.hpp"
#include "workspace/command_line.hpp"
#include "workspace/session_event.hpp"
#include "workspace/session_home.hpp"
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

// Sends each envelope to the window "main" as the event `session-event`; an envelope that cannot
// be delivered (no window) is dropped.
std::shared_ptr<const SessionEventSink> session_event_sink(const App& app);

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
};

struct StartArgs {
  std::optional<std::string> session_id;
  std::string folder_id;
  Agent agent = Agent::claude;
  std::string prompt;
  Mode mode = Mode::build;
  std::optional<std::string> model;
  std::vector<std::string> allow;
  bool vorn_model = false;
  bool ollama = false;
  bool allow_all = false;
  std::optional<std::string> assistant;
  std::optional<std::string> claude_session;
};

// From an object with the snake_case keys or an array of the twelve values in order; the error
// is the reader's reason.
std::expected<StartArgs, std::string> parse_start_args(const Json& value);
std::expected<Mode, std::string> deserialize_mode(const Json& value);

// What the person is told to build in an empty folder, unless they switched it off.
extern const std::string_view starter_instructions;

// The Ollama cloud service's OpenAI-compatible address.
inline constexpr std::string_view ollama_cloud_base = "https://ollama.com/v1";
inline constexpr std::string_view default_ollama_model = "qwen3-coder:480b-cloud";
bool check_ollama_model(std::string_view name);

// A new private file holding `text` in base/instructions; answers its path or the failure text.
std::expected<std::filesystem::path, std::string> prepare_instructions(const std::filesystem::path& base,
                                                                       std::string_view text);

// Everything one turn's start needs beyond the person's arguments.
struct TurnStart {
  StartArgs args;
  std::filesystem::path cache_dir;
  std::optional<std::string> instructions;
  std::optional<ModelProxy> vorn_model;
  std::optional<OllamaRoute> ollama;
  std::filesystem::path folder;
  std::filesystem::path executable;
  std::string search_path;
  bool use_mcp = false;
  bool sandboxed = false;  // whether the sandbox works on this computer
  // Whether whoever asked for the turn stopped waiting (the folder did not answer in time):
  // nothing is started, or what was started is ended, in its name.
  std::function<bool()> abandoned;
};

// Codex's own sandbox mounts over some folders of the project, making each that is missing and
// removing it after the command; a command cut short leaves it behind, where by its name alone it
// could be a folder of the person's. So a Codex turn makes the missing ones itself before Codex
// starts and notes each, by device and inode, in the turn's record folder `record`; only a folder
// noted there and still empty is removed after the turn, or at the next start after a killed run.
// Nothing is made when the note cannot be written.
void make_agent_mount_points(Agent agent, const std::filesystem::path& folder, const std::filesystem::path& record);
void remove_made_mount_points(const std::filesystem::path& record);

// What ends a turn's record folder (turn_processes.hpp): the mount points it made go, then the
// record itself.
void end_turn_record(const std::filesystem::path& record);

// Checks the request against the registry, prepares the turn and starts its child and runner.
// Answers the session id (also when the child failed to start), or the sentence that refused it.
std::expected<std::string, std::string> start_session(const std::shared_ptr<SessionRegistry>& registry,
                                                      std::shared_ptr<const SessionEventSink> sink, TurnStart start);

// True when a turn of the session was starting or running and has been told to stop.
bool stop_session(SessionRegistry& registry, const std::string& session_id);
void stop_all_sessions(SessionRegistry& registry);
void stop_all_sessions(AppState& st);

boost::asio::awaitable<CommandResult> session_start_command(CommandContext& ctx);
CommandResult session_stop_command(CommandContext& ctx);

}  // namespace vorn
