// The dispatcher and the four command bodies of the shell, driven without a window: argument
// extraction and its sentences, the main-window check in both failure forms, the table itself,
// answers through the reply, and the settings the bodies change.
#include "app/command_harness.hpp"
#include "app/page_frame.hpp"
#include "app/run.hpp"
#include "app/state_setup.hpp"
#include "ground/app_state.hpp"
#include "ground/settings.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vorn {
namespace {

using testing::answer;
using testing::failure;
using testing::RecordingSink;
using testing::TempDir;

// Runs commands through invoke_handler against a managed state whose folders lie in a temporary
// directory. Tests look at the recorded answers and at the settings file the commands leave
// behind.
class DispatcherTest : public ::testing::Test, protected testing::TestApp {
 protected:
  TempDir data;

  void SetUp() override {
    AppStateInputs inputs;
    inputs.data_dir = data.path();
    inputs.cache_dir = data / "cache";
    inputs.settings.folders = {{"f-1", "/tmp/one", "one"}, {"f-2", "/tmp/two", "two"}};
    app.manage(make_app_state(std::move(inputs)));
  }

  // Dispatches one call from `label` and gives whether it was handled and what it answered.
  std::pair<bool, std::vector<Json>> call(const std::string& name, const Json& args, const std::string& label = "main") {
    // This helper does not wait, so it suits commands that answer inline; a task row could still
    // be running on the runtime when the answers are read. dispatch_and_wait is the one for those.
    auto sink = std::make_shared<RecordingSink>();
    bool handled = false;
    {
      // The call lives only in this scope, so its reply is destroyed before the answers are read
      // and anything sent on the way out is counted too.
      shell::Call c{name, args, label, shell::Reply(sink)};
      handled = invoke_handler(app, c);
      // A name the dispatcher does not take gives false and no answers, which tells it apart from
      // a handled call that answered with a failure.
      if (!handled) return {false, {}};
    }
    return {true, sink->answers()};
  }

  // Reads the file again on each use instead of asking the state, so a change that stayed in
  // memory only does not pass for a saved one.
  Settings saved() const { return read_settings(data / "settings.json"); }
};

TEST(CommandTable, HoldsTheSeventyFiveCommandsOnceEach) {
  // A set drops repeats, so its size equals the table's size only when no name occurs twice.
  std::set<std::string_view> names;
  std::size_t api_error_rows = 0;
  for (const CommandRow& row : command_table()) {
    names.insert(row.name);
    if (row.fails == Fails::api_error) ++api_error_rows;
    // A body always matches how its row runs.
    if (std::holds_alternative<InlineBody>(row.body)) {
      EXPECT_EQ(row.runs, Runs::inline_main) << row.name;
    }
    if (std::holds_alternative<TaskBody>(row.body)) {
      EXPECT_EQ(row.runs, Runs::task) << row.name;
    }
  }
  EXPECT_EQ(names.size(), 76u);
  EXPECT_EQ(command_table().size(), 76u);
  EXPECT_EQ(api_error_rows, 13u);
}

TEST(CommandArguments, ReadByKeyWithTheDispatchersSentences) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;  // empty: accepted
  };
  // The u32 cases sit on both edges: 4294967295 is the largest value that fits and passes, while
  // 4294967296 and -1 are refused. A null is refused for the required email but accepted for the
  // optional address, which may also be left out.
  const Case cases[] = {
      {"set_badge", R"({"count": 0})", ""},
      {"set_badge", R"({"count": 4294967295})", ""},
      {"set_badge", R"({"count": -1})",
       "invalid args `count` for command `set_badge`: invalid value: integer `-1`, expected u32"},
      {"set_badge", R"({"count": 4294967296})",
       "invalid args `count` for command `set_badge`: invalid value: integer `4294967296`, expected u32"},
      {"set_badge", R"({"count": 1.5})",
       "invalid args `count` for command `set_badge`: invalid type: floating point `1.5`, expected u32"},
      {"auth_sign_in", R"({"email": "a@b.c", "password": "pw"})", ""},
      {"auth_sign_in", R"({"email": "a@b.c"})",
       "invalid args `password` for command `auth_sign_in`: command auth_sign_in missing required key password"},
      {"auth_sign_in", R"({"email": 5, "password": "pw"})",
       "invalid args `email` for command `auth_sign_in`: invalid type: integer `5`, expected a string"},
      {"auth_sign_in", R"({"email": null, "password": "pw"})",
       "invalid args `email` for command `auth_sign_in`: invalid type: null, expected a string"},
      {"settings_set_server", R"({"address": null})", ""},
      {"settings_set_server", R"({})", ""},
      {"settings_set_options", R"({"useMcp": "yes"})",
       "invalid args `useMcp` for command `settings_set_options`: invalid type: string \"yes\", expected a boolean"},
      {"settings_set_options", R"({"defaultAgent": "vim"})",
       "invalid args `defaultAgent` for command `settings_set_options`: "},
      {"box_call", R"({"pid": "cp_0123456789", "req": {}, "timeoutMs": 2.5})",
       "invalid args `timeoutMs` for command `box_call`: invalid type: floating point `2.5`, expected u64"},
      {"box_call", R"({"pid": "cp_0123456789", "req": "x"})",
       "invalid args `req` for command `box_call`: invalid type: string \"x\", expected a map"},
      {"portal_api", R"({})",
       "invalid args `req` for command `portal_api`: command portal_api missing required key req"},
  };
  AppState* no_state_needed = nullptr;
  TempDir data;
  auto st = make_app_state({data.path(), data / "cache", {}, nullptr, nullptr, nullptr, std::nullopt});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const CommandRow* row = find_command(c.command);
    ASSERT_NE(row, nullptr);
    // Rows that declare no use of state are given a null one, so preparing them has to work
    // without touching it.
    auto taken = prepare_call(*row, row->uses_state ? st.get() : no_state_needed, "main",
                              parse_json_strict(c.args).value());
    if (*c.error == '\0') {
      EXPECT_TRUE(taken.has_value());
    } else {
      ASSERT_FALSE(taken.has_value());
      // Argument failures are sentences, also for the commands that otherwise fail with a record.
      const auto* sentence = std::get_if<std::string>(&taken.error());
      ASSERT_NE(sentence, nullptr);
      // Only the start is compared, which lets a case such as defaultAgent leave the rest of its
      // sentence open.
      EXPECT_TRUE(sentence->starts_with(c.error)) << *sentence;
    }
  }
}

TEST(CommandArguments, TheWindowIsCheckedAfterTheArgumentsInTheRowsFailureForm) {
  TempDir data;
  auto st = make_app_state({data.path(), data / "cache", {}, nullptr, nullptr, nullptr, std::nullopt});
  for (const CommandRow& row : command_table()) {
    SCOPED_TRACE(std::string(row.name));
    // With each required argument filled in, the window's label is the only thing left to refuse.
    Json args = testing::complete_arguments(row);
    auto taken = prepare_call(row, st.get(), "preview", args);
    ASSERT_FALSE(taken.has_value());
    // The same refusal has two shapes: rows that fail with an api_error carry a record with status
    // 403, the others a plain sentence. Taking the wrong alternative of the variant would throw
    // and fail the test.
    if (row.fails == Fails::api_error) {
      EXPECT_EQ(write_api_error(std::get<ApiError>(taken.error())),
                (Json{{"status", 403}, {"detail", "not allowed from this window"}}));
    } else {
      EXPECT_EQ(std::get<std::string>(taken.error()), "not allowed from this window");
    }
    // The same arguments pass from the main window, so the refusal above came from the label and
    // not from the arguments.
    EXPECT_TRUE(prepare_call(row, st.get(), "main", args).has_value());
  }
  // A call from another window with a missing argument reports the argument.
  auto missing = prepare_call(*find_command("portal_api"), st.get(), "preview", Json::object());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(std::get<std::string>(missing.error()),
            "invalid args `req` for command `portal_api`: command portal_api missing required key req");
}

TEST(CommandArguments, AnErrorQuotesOnlyTheStartOfALargeValue) {
  TempDir data;
  auto st = make_app_state({data.path(), data / "cache", {}, nullptr, nullptr, nullptr, std::nullopt});
  // One mebibyte, far more than a sentence may carry back to the page.
  const std::string large(1 << 20, 'v');
  struct Case {
    const char* command;
    const char* key;
    const char* expected;
  } cases[] = {
      {"set_demo", "on", "invalid args `on` for command `set_demo`: invalid type: string \""},
      {"settings_set_options", "defaultAgent", "invalid args `defaultAgent` for command `settings_set_options`: unknown variant `"},
  };
  for (const Case& c : cases) {
    auto taken = prepare_call(*find_command(c.command), st.get(), "main", Json{{c.key, large}});
    ASSERT_FALSE(taken.has_value());
    const auto& sentence = std::get<std::string>(taken.error());
    // The two bounds work together: at least 40 characters of the value must be quoted, so the
    // reader can recognise it, yet the whole sentence stays under 200.
    EXPECT_TRUE(sentence.starts_with(c.expected + std::string(40, 'v'))) << sentence.substr(0, 200);
    EXPECT_LT(sentence.size(), 200u) << c.command;
  }
}

TEST(CommandArguments, RequireMainWindowAcceptsOnlyTheLabelMain) {
  EXPECT_TRUE(require_main_window("main").has_value());
  // Near misses in case, trailing space and length: the label is compared exactly, with no
  // trimming or case folding.
  for (std::string_view label : {"Main", "main ", "", "preview", "mai"}) {
    EXPECT_EQ(require_main_window(label).error(), "not allowed from this window") << label;
  }
}

TEST_F(DispatcherTest, UnknownNamesAreLeftToTheShell) {
  // Command names are matched exactly as well, so a different case or a trailing space makes the
  // name unknown.
  EXPECT_FALSE(call("App_State", Json::object()).first);
  EXPECT_FALSE(call("app_state ", Json::object()).first);
}

TEST_F(DispatcherTest, InlineCommandsAnswerBeforeTheDispatcherReturns) {
  auto [handled, answers] = call("folders_list", Json::object());
  ASSERT_TRUE(handled);
  // Nothing was waited for, so the answer had to arrive during the call, and only once.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], answer(Json::array({{{"id", "f-1"}, {"path", "/tmp/one"}, {"name", "one"}},
                                             {{"id", "f-2"}, {"path", "/tmp/two"}, {"name", "two"}}})));
  // A refused window still counts as handled: the failure goes through the reply instead of the
  // call being left to the shell.
  EXPECT_EQ(call("folders_list", Json::object(), "preview").second,
            std::vector<Json>{failure("not allowed from this window")});
}

TEST_F(DispatcherTest, FolderForgetRemovesTheEntryAndAlwaysWritesTheFile) {
  // Forgetting an unknown id is a success with a null value. SetUp itself writes no settings file,
  // so finding both folders on disk afterwards shows that the command saved although nothing was
  // removed.
  EXPECT_EQ(call("folder_forget", {{"folderId", "nope"}}).second, std::vector<Json>{answer(nullptr)});
  EXPECT_EQ(saved().folders.size(), 2u);
  EXPECT_EQ(call("folder_forget", {{"folderId", "f-1"}}).second, std::vector<Json>{answer(nullptr)});
  EXPECT_EQ(saved().folders, (std::vector<Folder>{{"f-2", "/tmp/two", "two"}}));
}

TEST_F(DispatcherTest, SettingsSetOptionsChangesOnlyWhatIsGiven) {
  EXPECT_EQ(call("settings_set_options", {{"starter", false}, {"useMcp", true}}).second,
            std::vector<Json>{answer(nullptr)});
  // The option is stored the other way round: starter false becomes starter_off true.
  EXPECT_TRUE(saved().starter_off);
  EXPECT_TRUE(saved().use_mcp);
  call("settings_set_options", {{"defaultAgent", "codex"}});
  EXPECT_EQ(saved().default_agent, Agent::codex);
  // Null counts as not given, so the codex and useMcp values saved by the earlier calls must
  // survive.
  call("settings_set_options", {{"defaultAgent", nullptr}, {"useMcp", nullptr}});
  EXPECT_EQ(saved().default_agent, Agent::codex);
  EXPECT_TRUE(saved().use_mcp);
  // A refused agent name changes nothing.
  auto refused = call("settings_set_options", {{"starter", true}, {"defaultAgent", "vim"}}).second;
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["ok"], false);
  EXPECT_TRUE(saved().starter_off);
}

TEST_F(DispatcherTest, WriteFailuresAreTheCommandsFailureAndTheChangeIsUndone) {
  // The new path lies beneath settings.json, which the next line makes a plain file. Creating
  // anything there fails with ENOTDIR, number 20 on Linux, whatever rights the test runs with.
  app.state()->settings_path = data / "settings.json" / "cannot-be-a-folder";
  testing::write_file(data / "settings.json", "{}");
  auto answers = call("settings_set_options", {{"useMcp", true}}).second;
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["ok"], false);
  EXPECT_TRUE(answers[0]["error"].get<std::string>().ends_with("(os error 20)")) << answers[0];
  // The state is asked directly here because saved() would read the untouched file. Memory must
  // not keep a value that never reached the disk.
  EXPECT_FALSE(settings_snapshot(*app.state()).use_mcp);
}

TEST_F(DispatcherTest, PageFrameLiveSetsTheProcessWideSwitch) {
  EXPECT_EQ(call("page_frame_live", {{"live", true}}).second, std::vector<Json>{answer(nullptr)});
  EXPECT_TRUE(page_frame_live_flag().load());
  // The switch is turned off before the preview window asks for it to be on; were it still on, a
  // refused call and an obeyed one would look the same.
  call("page_frame_live", {{"live", false}});
  EXPECT_FALSE(page_frame_live_flag().load());
  EXPECT_EQ(call("page_frame_live", {{"live", true}}, "preview").second,
            std::vector<Json>{failure("not allowed from this window")});
  EXPECT_FALSE(page_frame_live_flag().load());
}

TEST(Dispatcher, WithoutStateTheCallFailsNamingTheField) {
  // This handle never gets a state through manage, unlike the fixture's.
  testing::TestApp bare;
  auto sink = std::make_shared<RecordingSink>();
  {
    shell::Call c{"folders_list", Json::object(), "main", shell::Reply(sink)};
    // The missing state does not make the call unhandled; the failure travels through the reply
    // and names the field and the command.
    ASSERT_TRUE(invoke_handler(bare.app, c));
  }
  EXPECT_EQ(sink->answers(), std::vector<Json>{failure("state not managed for field `st` on command `folders_list`")});
}

TEST(Exit, WithoutStateNothingIsStopped) {
  AssetTable assets{{}};
  AppContext context = build_app_context(assets);
  Runtime runtime{1, 1};
  int stops = 0;
  auto count = [&stops](AppState&) { ++stops; };
  // One counter fills all seven stop hooks, so a call to any of them would show. Each takes an
  // AppState by reference, and here there is none to pass.
  App app{context, runtime, {count, count, count, count, count, count, count}};
  on_run_event(app, RunEvent::exit);
  EXPECT_EQ(stops, 0);
}

}  // namespace
}  // namespace vorn
