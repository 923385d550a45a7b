#pragma once
// The runner of one turn: feeds the agent its prompt, turns its output lines into session events,
// keeps plan-mode replies apart from answers, obeys a stop, and ends the turn with
// `session.ended` once the child and everything it left in its process group are gone.
#include "core/agent.hpp"
#include "platform/child_process.hpp"
#include "workspace/git_hold.hpp"
#include "workspace/session_event.hpp"
#include "workspace/vorn_model.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct SessionRegistry;
class StopNotifier;

// What a turn holds until it ends: its proxies, and its instructions file, deleted on release.
struct TurnResources {
  std::optional<ModelProxy> vorn_model;
  std::optional<OllamaRoute> ollama;
  std::optional<std::filesystem::path> instructions_file;
  TurnResources() = default;
  TurnResources(TurnResources&&) = default;
  TurnResources& operator=(TurnResources&&) = default;
  ~TurnResources();
};

struct TurnRun {
  Child child;
  std::optional<std::string> stdin_text;
  SessionEmitter emitter;
  std::shared_ptr<SessionRegistry> registry;
  std::shared_ptr<const StopNotifier> stop;
  std::string session_id;
  std::filesystem::path folder;
  Agent agent = Agent::claude;
  bool planning = false;
  std::string turn_mark;  // in the environment of everything the turn starts (turn_processes.hpp)
  // The turn's record folder (turn_processes.hpp), ended with the turn; none when empty.
  std::filesystem::path record;
  TurnResources resources;
  // What git ran by itself in the folder before a sandboxed turn: held against after it.
  std::shared_ptr<const GitPlaces> git_before;
};

// Runs the turn on a thread of its own and returns at once.
void start_session_runner(TurnRun run);
// The whole turn, on the calling thread.
void session_runner(TurnRun run);

// A turn's events on their way to the page at most: an agent that writes faster than the window
// takes its events waits on its output, as a program in a terminal does, instead of everything it
// wrote piling up here.
inline constexpr std::size_t events_in_flight = 32;

// How long a stopped child has to end after SIGTERM before it is killed.
inline constexpr auto stop_grace = std::chrono::seconds(3);

// SIGTERM to the child's process group, SIGKILL to the group and the child 3 seconds later if it
// is still there; returns once the child has exited and been reaped.
void stop_process_group(Child& child);

// The reply rules of a planning turn: "[[answer]]" marks a plain answer and is never shown (also
// when split over deltas); a plan reply without a proposal of its own gets one before the turn
// completes; a turn proposes at most once.
class ReplyRules {
 public:
  explicit ReplyRules(bool planning) : planning_(planning) {}
  std::vector<SessionEvent> apply(std::vector<SessionEvent> events);

 private:
  bool planning_;
  bool plan_proposed_ = false;
  bool answer_seen_ = false;
  std::optional<std::string> last_message_;
  std::map<std::string, std::string> held_back_;
};

}  // namespace vorn
