#pragma once
// Starting one turn: the person's arguments checked against the live-session registry, the
// session folder, the agent's command line, sandbox and sign-in prepared, the child started with
// the turn's record (turn_processes.hpp), and its runner handed the rest.
#include "core/agent.hpp"
#include "workspace/command_line.hpp"
#include "workspace/session_event.hpp"
#include "workspace/vorn_model.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

struct SessionRegistry;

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

// What the person is told to build in an empty folder, unless they switched it off.
extern const std::string_view starter_instructions;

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
  std::string account;  // whose page asked: a session is continued only by the account that started it
  std::filesystem::path executable;
  std::string search_path;
  bool use_mcp = false;
  bool sandboxed = false;  // whether the sandbox works on this computer
  // Whether whoever asked for the turn stopped waiting (the folder did not answer in time):
  // nothing is started, or what was started is ended, in its name.
  std::function<bool()> abandoned;
};

// Checks the request against the registry, prepares the turn and starts its child and runner.
// Answers the session id (also when the child failed to start), or the sentence that refused it.
std::expected<std::string, std::string> start_session(const std::shared_ptr<SessionRegistry>& registry,
                                                      std::shared_ptr<const SessionEventSink> sink, TurnStart start);

}  // namespace vorn
