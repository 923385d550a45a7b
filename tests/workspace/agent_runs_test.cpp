// One real turn of each agent program (pinned under tests/agents) against the scripted model
// server, read through the adapter. Nothing is re-recorded here: this catches an agent version
// whose output the adapter no longer understands.
#include "support/fixtures.hpp"
#include "workspace/adapters/agent_adapter.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Events are kept in the order the adapter gave them. The status stays at -1 when the command
// could not be started, so a test that asserts zero fails there instead of judging an empty turn.
struct Turn {
  std::vector<SessionEvent> events;
  int status = -1;
};

// Runs the turn script through a shell and feeds its standard output to a fresh adapter one line
// at a time, without the line break. One line may give several events or none. Text after the last
// line break is not passed on.
Turn run_real_turn(Agent agent, const fs::path& run, const std::string& scenario = "work") {
  // The folder is emptied first, so a file left by an earlier run cannot satisfy the checks on
  // what the agent wrote.
  fs::remove_all(run);
  fs::create_directories(run);
  const fs::path agents = fs::path(VORN_SOURCE_DIR) / "tests" / "agents";
  const std::string name(agent_name(agent));
  const std::string command = "node '" + (agents / "turn.mjs").native() + "' " + name + " '" +
                              (agents / "scenarios" / (name + "-" + scenario + ".json")).native() + "' '" + run.native() + "'";
  auto adapter = make_agent_adapter(agent, folder_prefixes(run / "project"));
  Turn turn;
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return turn;
  std::string line;
  // The character is held in an int because EOF must stay distinct from each byte value, 0xFF
  // included.
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    for (auto& event : adapter->on_line(line)) turn.events.push_back(std::move(event));
    line.clear();
  }
  // Closing the pipe waits for the command to end and gives its wait status, which is zero only
  // for a normal exit with code 0.
  turn.status = ::pclose(out);
  return turn;
}

// Flattens the events into searchable names. A completed step that changed files and has an exit
// code adds three entries: "step.completed", "files" and "exit_code".
std::multiset<std::string> kinds(const std::vector<SessionEvent>& events) {
  std::multiset<std::string> seen;
  for (const auto& event : events) {
    seen.insert(std::string(session_event_type(event)));
    if (std::holds_alternative<session_event::StepStarted>(event))
      seen.insert("step:" + session_event_json(event)["kind"].get<std::string>());
    if (auto* done = std::get_if<session_event::StepCompleted>(&event)) {
      if (!done->files.empty()) seen.insert("files");
      if (done->exit_code) seen.insert("exit_code");
    }
  }
  return seen;
}

class RealAgentTurn : public ::testing::TestWithParam<Agent> {};

TEST_P(RealAgentTurn, OutputBecomesTheExpectedKindsOfEvents) {
  const Agent agent = GetParam();
  const fs::path agents = fs::path(VORN_SOURCE_DIR) / "tests" / "agents" / "node_modules" / ".bin";
  ASSERT_TRUE(fs::exists(agents / agent_name(agent))) << "run scripts/install-deps to install the agent programs";
  const fs::path run = testing::agent_run_folder("agent-runs/" + std::string(agent_name(agent)));
  Turn turn = run_real_turn(agent, run);
  ASSERT_EQ(turn.status, 0) << testing::read_file(run / "agent-stderr.txt");

  auto seen = kinds(turn.events);
  std::vector<std::string> expected{"session.started", "message", "step.started", "step.completed", "step:command",
                                    "step:file_edit", "files", "exit_code", "usage", "turn.completed"};
  // The agents differ in what they are expected to report: Codex is not required to give a plan,
  // and only Claude must stream partial messages. Kinds beyond the expected ones pass, except
  // "error".
  if (agent != Agent::codex) expected.push_back("plan.updated");
  if (agent == Agent::claude) expected.push_back("message.delta");
  for (const auto& kind : expected) EXPECT_TRUE(seen.contains(kind)) << agent_name(agent) << " gave no " << kind;
  EXPECT_FALSE(seen.contains("error")) << agent_name(agent);
  EXPECT_EQ(session_event_type(turn.events.back()), "turn.completed");
  // The turn really ran: the agent wrote and then edited the file.
  EXPECT_EQ(testing::read_file(run / "project" / "notes" / "todo.md").substr(0, 17), "- [x] write tests");
}

// A bash call that OpenCode's own deny rule refuses reads as declined, and the turn still ends
// as a completed turn with the agent's answer after the refusal.
TEST(RealAgentTurns, OpenCodeDenyRuleRefusalIsDeclinedAndTheTurnCompletes) {
  // This run has its own folder, apart from the one the parameterized OpenCode turn empties and
  // fills.
  const fs::path run = testing::agent_run_folder("agent-runs/opencode-denied");
  Turn turn = run_real_turn(Agent::opencode, run, "denied");
  ASSERT_EQ(turn.status, 0) << testing::read_file(run / "agent-stderr.txt");
  std::vector<StepStatus> statuses;
  for (const auto& event : turn.events) {
    EXPECT_FALSE(std::holds_alternative<session_event::Error>(event)) << session_event_json(event).dump();
    if (auto* done = std::get_if<session_event::StepCompleted>(&event)) statuses.push_back(done->status);
  }
  // Comparing the whole list also proves that exactly one step completed, so a second call that
  // slipped through would fail here.
  EXPECT_EQ(statuses, std::vector<StepStatus>{StepStatus::declined});
  ASSERT_FALSE(turn.events.empty());
  EXPECT_EQ(session_event_type(turn.events.back()), "turn.completed");
}

// The agent's name becomes the test's suffix, so one agent's turn can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Agents, RealAgentTurn, ::testing::Values(Agent::claude, Agent::codex, Agent::opencode),
                         [](const auto& info) { return std::string(agent_name(info.param)); });

}  // namespace
}  // namespace vorn
