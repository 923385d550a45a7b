// The shell's own small commands and the working-folder pick, through the real dispatcher with
// recording desktop layers.
#include "app/app_context.hpp"
#include "account/pending.hpp"
#include "app/assets.hpp"
#include "app/dispatcher.hpp"
#include "app/folder_pick.hpp"
#include "app/state_setup.hpp"
#include "app/window_picture.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/desktop.hpp"
#include "ground/runtime.hpp"
#include "ground/settings.hpp"
#include "platform/sandbox.hpp"
#include "shell/shell.hpp"
#include "support/fixtures.hpp"
#include "doubles.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <mutex>

namespace vorn {
namespace {

using testing::TempDir;

// Receives one answer, possibly from a runtime thread while the test waits on the main loop, so
// both sides take the lock.
struct RecordingSink : shell::ReplySink {
  std::mutex lock;
  std::optional<std::string> envelope;
  void send(std::string text) override {
    {
      // The lock covers only the assignment and is released before the wake-up, so the woken loop
      // can read the answer at once.
      std::lock_guard hold(lock);
      envelope = std::move(text);
    }
    g_main_context_wakeup(nullptr);  // the test's loop may be waiting for this answer
  }
  // Returns a copy and leaves the answer in place, because `call` looks once to end its wait and
  // once more to parse.
  std::optional<std::string> taken() {
    std::lock_guard hold(lock);
    return envelope;
  }
};

Json failure(const Json& error) { return Json{{"ok", false}, {"error", error}}; }
Json answer(const Json& value) { return Json{{"ok", true}, {"value", value}}; }

// Builds a real application around recording doubles, anew for each test. The members are declared
// in the order they depend on each other: the application uses the context and the runtime, so it
// is destroyed before them.
class ShellCommandsTest : public ::testing::Test {
 protected:
  AssetTable assets{{}};
  AppContext context = build_app_context(assets);
  Runtime runtime{1, 1};
  App app{context, runtime, {}};
  TempDir data;
  TempDir home;
  // The doubles are shared: the desktop layers or the application state hold one reference, and
  // the test keeps another to script them and read what they recorded.
  std::shared_ptr<testing::RecordingOpener> opener = std::make_shared<testing::RecordingOpener>();
  std::shared_ptr<testing::RecordingBadge> badge = std::make_shared<testing::RecordingBadge>();
  std::shared_ptr<testing::ScriptedFolderPicker> picker = std::make_shared<testing::ScriptedFolderPicker>();
  std::shared_ptr<testing::MapSessionStore> sessions = std::make_shared<testing::MapSessionStore>();
  std::shared_ptr<testing::MapKeyStore> keys = std::make_shared<testing::MapKeyStore>();

  void SetUp() override {
    // Replaces the real home folder before the state is built, so the folder rules are tried
    // against a temporary one.
    setenv("HOME", home.path().c_str(), 1);
    desktop_layers() = {opener, badge, picker};
    AppStateInputs inputs;
    inputs.data_dir = data.path();
    inputs.cache_dir = data / "cache";
    inputs.token_store = sessions;
    inputs.ollama_key_store = keys;
    inputs.home = home.path();
    app.manage(make_app_state(std::move(inputs)));
  }
  // The layers outlive the fixture, so they are emptied to keep one test's doubles out of the
  // next.
  void TearDown() override { desktop_layers() = {}; }

  // One call from `label`; task bodies answer from the runtime while the main loop turns here.
  Json call(const std::string& name, const Json& args = Json::object(), const std::string& label = "main") {
    auto sink = std::make_shared<RecordingSink>();
    {
      // The inner block ends the call object before the wait begins. A task that answers later has
      // to own whatever it still needs.
      shell::Call c{name, args, label, shell::Reply(sink)};
      // True means that the command was found. A refused call also returns true and brings its
      // refusal in the reply.
      EXPECT_TRUE(invoke_handler(app, c)) << name;
    }
    while (!sink->taken()) g_main_context_iteration(nullptr, TRUE);
    // A reply that is not valid JSON throws here and so fails the test.
    return parse_json_strict(*sink->taken()).value();
  }

  // Reads the file again each time, so the tests see what was really stored and not what is held
  // in memory.
  Settings saved() const { return read_settings(data / "settings.json"); }
};

TEST_F(ShellCommandsTest, AppStateAnswersTheSixteenKeysInOrder) {
  const Json expected = Json::parse(R"({"version": "0.2.34", "platform": "linux",
      "server": "https://vorn.molvari.tech", "default_server": "https://vorn.molvari.tech",
      "custom_server": false, "signed_in": false, "demo": false, "use_mcp": false, "default_agent": null,
      "starter": true, "sandbox": false, "sandbox_problem": null, "ollama_key": false, "ollama_model": "qwen3-coder:480b-cloud",
      "updater": false, "schema_version": 1})");
  Json reply = call("app_state");
  ASSERT_EQ(reply["ok"], true);
  Json value = reply["value"];
  // The sandbox and updater values depend on the machine and the build. They are checked against
  // their sources first and then set to fixed values, so the rest can be compared in one piece.
  EXPECT_EQ(value["sandbox"], sandbox_available());
  EXPECT_EQ(value["sandbox_problem"].is_null(), sandbox_available());
  EXPECT_EQ(value["updater"], updater_configured(context));
  value["sandbox"] = false;
  value["sandbox_problem"] = nullptr;
  value["updater"] = false;
  // Compared as text, so that the order of the keys counts as well as their values.
  EXPECT_EQ(dump_compact(value), dump_compact(expected));

  // A stored session counts however old it is; chosen settings are reported as they are.
  save_settings(*app.state(), [](Settings& s) {
    s.server = "https://staging.example";
    s.default_agent = Agent::codex;
    // The setting is stored the other way round: switching `starter_off` on must be reported as
    // `starter` false.
    s.starter_off = true;
    s.ollama_model = "llama3";
  });
  // Sessions are stored by server address, so the key has to be the address chosen just above.
  sessions->sessions["https://staging.example"] = Tokens{"a", "r", "d", 0};
  keys->key = "abcdefgh";
  value = call("app_state")["value"];
  EXPECT_EQ(value["server"], "https://staging.example");
  // Choosing another server leaves the default as it was; the two now differ, and `custom_server`
  // turns true.
  EXPECT_EQ(value["default_server"], "https://vorn.molvari.tech");
  EXPECT_EQ(value["custom_server"], true);
  EXPECT_EQ(value["signed_in"], true);
  EXPECT_EQ(value["default_agent"], "codex");
  EXPECT_EQ(value["starter"], false);
  EXPECT_EQ(value["ollama_key"], true);
  EXPECT_EQ(value["ollama_model"], "llama3");
}

TEST_F(ShellCommandsTest, OpenLinkOpensWebAddressesNormalisedAndRefusesTheRest) {
  // Scheme and host are lowered and the missing path becomes a slash, as the opener's list shows
  // below.
  EXPECT_EQ(call("open_link", {{"url", "HTTPS://Example.COM"}}), answer(nullptr));
  for (const char* refused : {"mailto:someone@example.com", "file:///etc/passwd", "https://user:pw@example.com/",
                              "javascript:alert(1)", "not an address"}) {
    EXPECT_EQ(call("open_link", {{"url", refused}}), failure("Only web addresses open in the browser")) << refused;
  }
  // One entry after six calls: the refused addresses never reached the opener.
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://example.com/"});
  // When the opener itself refuses, its own words become the error of the reply.
  opener->refusal = "Operation not supported";
  EXPECT_EQ(call("open_link", {{"url", "https://example.com"}}), failure("Operation not supported"));
}

TEST_F(ShellCommandsTest, SingleSignOnStartOpensTheServicePageInTheBrowserAndAlwaysGivesItsAddress) {
  const Json started = call("auth_sso_start", {{"provider", "google"}});
  // Has to stop the test when nothing was opened, because the next lines read the first entry.
  ASSERT_EQ(opener->opened.size(), 1u);
  EXPECT_TRUE(opener->opened[0].starts_with("https://vorn.molvari.tech/")) << opener->opened[0];
  EXPECT_EQ(started, answer({{"address", opener->opened[0]}, {"opened", true}, {"problem", nullptr}}));
  // The sign-in must be remembered, or the link returning from the browser would have nothing to
  // match.
  EXPECT_TRUE(app.state()->pending->sso.copy());
  opener->refusal = "no browser here";
  const Json unopened = call("auth_sso_start", {{"provider", "google"}});
  // A browser that does not open is not a failed call. The reply still has a value, with the
  // reason and the address, so the page can be reached another way.
  EXPECT_EQ(unopened["value"]["opened"], false);
  EXPECT_EQ(unopened["value"]["problem"], "no browser here");
  EXPECT_TRUE(unopened["value"]["address"].get<std::string>().starts_with("https://vorn.molvari.tech/oauth/google/sso?"));
}

TEST_F(ShellCommandsTest, OpenVornPageJoinsTheServiceAddress) {
  EXPECT_EQ(call("open_vorn_page", {{"path", "/apps"}}), answer(nullptr));
  EXPECT_EQ(call("open_vorn_page", {{"path", "apps"}}), failure("not a Vorn page"));
  // Two leading slashes would name another host when joined as a relative address, so a leading
  // slash alone is not enough.
  EXPECT_EQ(call("open_vorn_page", {{"path", "//evil.example"}}), failure("not a Vorn page"));
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://vorn.molvari.tech/apps"});
}

TEST_F(ShellCommandsTest, BadgeShowsAtMost999AndZeroRemovesIt) {
  for (int count : {0, 5, 1200}) EXPECT_EQ(call("set_badge", {{"count", count}}), answer(nullptr));
  // 1200 is cut to 999, while 0 is passed on as it is and left to the badge layer.
  EXPECT_EQ(badge->shown, (std::vector<std::uint32_t>{0, 5, 999}));
}

TEST_F(ShellCommandsTest, PrivacyPanesGoToTheOpenerWhichMayRefuse) {
  // The names are matched by case: `Disk` is refused and opens nothing, while `disk` is known.
  EXPECT_EQ(call("messages_open_settings", {{"what", "Disk"}}), failure("no such setting"));
  EXPECT_EQ(call("messages_open_settings", {{"what", "disk"}}), answer(nullptr));
  EXPECT_EQ(call("mac_files_open_settings"), answer(nullptr));
  EXPECT_EQ(opener->opened, (std::vector<std::string>{
                                "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles",
                                "x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders"}));
  opener->refusal = "Operation not supported";
  // This pane passes the name check, so the error comes from the opener and not from the command.
  EXPECT_EQ(call("messages_open_settings", {{"what", "automation"}}), failure("Operation not supported"));
}

TEST_F(ShellCommandsTest, OllamaKeyIsTrimmedAndChecked) {
  EXPECT_EQ(call("ollama_key_set", {{"key", "  abcdefgh12\n"}}), answer(nullptr));
  EXPECT_EQ(keys->key, "abcdefgh12");
  // A key pasted with no-break or ideographic spaces around it is stored without them.
  EXPECT_EQ(call("ollama_key_set", {{"key", "\u00a0\u3000abcdefgh13\u2028"}}), answer(nullptr));
  EXPECT_EQ(keys->key, "abcdefgh13");
  // The three keys have seven characters, 513 characters, and a space inside, where trimming does
  // not reach.
  for (const std::string& bad : {std::string("abcdefg"), std::string(513, 'k'), std::string("abcd efgh")}) {
    EXPECT_EQ(call("ollama_key_set", {{"key", bad}}), failure("That doesn't look like an Ollama API key"));
  }
  // A refused key leaves the one stored before untouched.
  EXPECT_EQ(keys->key, "abcdefgh13");
  EXPECT_EQ(call("ollama_key_clear"), answer(nullptr));
  EXPECT_FALSE(keys->key);
}

TEST_F(ShellCommandsTest, CallersOtherThanMainAreRefused) {
  EXPECT_EQ(call("open_link", {{"url", "https://example.com"}}, "preview-1"), failure("not allowed from this window"));
  EXPECT_EQ(call("folder_pick", Json::object(), "preview-1"), failure("not allowed from this window"));
  // The empty lists show that the caller is checked before anything is opened or any dialog is
  // shown.
  EXPECT_TRUE(opener->opened.empty());
  EXPECT_TRUE(picker->titles.empty());
}

TEST_F(ShellCommandsTest, FolderPickKeepsOneEntryPerFolder) {
  const auto project = home / "Projects" / "MyApp";
  std::filesystem::create_directories(project);
  const FolderChoice chosen{FolderChoice::Kind::chosen, project};
  // The same folder is picked twice, one scripted choice for each dialog.
  picker->script = {chosen, chosen};
  const Json first = call("folder_pick");
  ASSERT_EQ(first["ok"], true) << first;
  // The reply holds the resolved path, so the expected one is resolved too, in case the temporary
  // folder lies behind a symbolic link.
  EXPECT_EQ(first["value"]["path"], std::filesystem::canonical(project).string());
  EXPECT_EQ(first["value"]["name"], "MyApp");
  // The whole reply is the same, including the id, so the second pick finds the stored entry and
  // does not make a new one.
  EXPECT_EQ(call("folder_pick"), first);
  EXPECT_EQ(saved().folders.size(), 1u);
  EXPECT_EQ(saved().folders[0].id, first["value"]["id"]);
  EXPECT_EQ(picker->titles, (std::vector<std::string>{"Choose a working folder", "Choose a working folder"}));
}

TEST_F(ShellCommandsTest, FolderPickAnswersEveryWayTheDialogEnds) {
  const auto file = home / "notes.txt";
  testing::write_file(file, "x");
  const std::string refused = "choose a project folder, not your whole home folder or a system folder";
  struct Case {
    // An empty value stands for a dialog that went away without an answer, which is an error,
    // unlike a cancelled one, which answers null.
    std::optional<FolderChoice> choice;
    Json reply;
  };
  const Case cases[] = {
      {FolderChoice{FolderChoice::Kind::cancelled, {}}, answer(nullptr)},
      {std::nullopt, failure("the folder picker closed")},
      {FolderChoice{FolderChoice::Kind::not_local, {}}, failure("that folder can't be used")},
      {FolderChoice{FolderChoice::Kind::chosen, home / "gone"}, failure("that folder can't be opened")},
      {FolderChoice{FolderChoice::Kind::chosen, file}, failure("choose a folder")},
      {FolderChoice{FolderChoice::Kind::chosen, home.path()}, failure(refused)},
      {FolderChoice{FolderChoice::Kind::chosen, home.path().parent_path()}, failure(refused)},
      {FolderChoice{FolderChoice::Kind::chosen, "/"}, failure(refused)},
      {FolderChoice{FolderChoice::Kind::chosen, "/usr/local"}, failure(refused)},
      {FolderChoice{FolderChoice::Kind::chosen, "/etc"}, failure(refused)},
      {FolderChoice{FolderChoice::Kind::chosen, "/proc/self"}, failure(refused)},
      {FolderChoice{FolderChoice::Kind::chosen, "/dev"}, failure(refused)},
  };
  for (const auto& c : cases) {
    // Gives each round exactly one choice, so no row can use up the answer of another.
    picker->script = {c.choice};
    EXPECT_EQ(call("folder_pick"), c.reply) << (c.choice ? c.choice->path : "dropped");
  }
  // None of the ways above may leave an entry in the settings, not even those refused only after a
  // folder was chosen.
  EXPECT_TRUE(saved().folders.empty());
}


TEST_F(ShellCommandsTest, MessagesStatusSaysUnsupportedWithTheChosenAssistant) {
  // Compared as text, which fixes the order of the keys too.
  EXPECT_EQ(dump_compact(call("messages_status")),
            R"({"ok":true,"value":{"supported":false,"on":false,"assistant":null,"can_read":null,)"
            R"("problem":null,"last_sync":null,"passed_on":0,"sent":0}})");
  save_settings(*app.state(), [](Settings& s) { s.messages_assistant = "as-1"; });
  const Json value = call("messages_status")["value"];
  // `on` follows from having a chosen assistant, although the reply says that messages are
  // unsupported here.
  EXPECT_EQ(value["on"], true);
  EXPECT_EQ(value["assistant"], "as-1");
  EXPECT_EQ(call("messages_status", Json::object(), "preview-1"), failure("not allowed from this window"));
}

TEST_F(ShellCommandsTest, WindowPictureLimitsAndItsFailureWithoutAWindow) {
  // The bytes ff d8 ff split into the six-bit values 63, 61, 35 and 63, which base64 writes as
  // `/9j/`.
  EXPECT_EQ(jpeg_data_url("\xff\xd8\xff").value(), "data:image/jpeg;base64,/9j/");
  // The limit is inclusive and counts the raw bytes, before base64 makes them a third longer.
  EXPECT_TRUE(jpeg_data_url(std::string(picture_limit_bytes, 'j')).has_value());
  EXPECT_EQ(jpeg_data_url(std::string(picture_limit_bytes + 1, 'j')).error(), "the picture is too big to send");
  EXPECT_EQ(call("feedback_snapshot"), failure("no window"));
  // There is no window in this fixture, so getting this error and not `no window` shows that the
  // caller is checked first.
  EXPECT_EQ(call("feedback_snapshot", Json::object(), "preview-1"), failure("not allowed from this window"));
}

}  // namespace
}  // namespace vorn
