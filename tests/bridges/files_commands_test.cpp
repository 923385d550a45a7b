// The four Files commands against the service stand-in's switch routes, with the folder picker
// played by a double and the main loop turned here for it.
#include "app/state_setup.hpp"
#include "link/files_commands.hpp"
#include "ground/desktop.hpp"

#include "account/keychain_stores.hpp"
#include "app/app_context.hpp"
#include "app/assets.hpp"
#include "app/dispatcher.hpp"
#include "config/app_identity.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/runtime.hpp"
#include "net/http_client.hpp"
#include "platform/folder_picker.hpp"
#include "platform/keychain_memory.hpp"
#include "shell/shell.hpp"
#include "standin/account_service.hpp"
#include "standin/files_service.hpp"
#include "support/fixtures.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <mutex>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Sink : shell::ReplySink {
  std::mutex lock;
  std::optional<std::string> envelope;
  void send(std::string text) override {
    {
      std::lock_guard hold(lock);
      envelope = std::move(text);
    }
    g_main_context_wakeup(nullptr);
  }
  std::optional<std::string> taken() {
    std::lock_guard hold(lock);
    return envelope;
  }
};

struct Picker : FolderPicker {
  std::vector<std::optional<FolderChoice>> script;  // nothing: the dialog goes away unanswered
  int shown = 0;
  std::optional<fs::path> start;
  void pick_from(void* view, const std::string& title, const fs::path& from, std::function<void(FolderChoice)> done) override {
    start = from;
    pick(view, title, std::move(done));
  }
  void pick(void*, const std::string&, std::function<void(FolderChoice)> done) override {
    ++shown;
    auto next = script.empty() ? std::nullopt : script.front();
    if (!script.empty()) script.erase(script.begin());
    if (next) done(*next);
  }
};

FolderChoice chosen(const fs::path& path) { return {FolderChoice::Kind::chosen, path}; }

struct FilesCommands : ::testing::Test {
  AssetTable assets{{}};
  AppContext context = build_app_context(assets);
  Runtime runtime{1, 1};
  App app{context, runtime, {}};
  TempDir dir;
  fs::path home = fs::canonical(dir.path()) / "home";
  standin::Server server;
  standin::AccountService accounts{server};
  standin::FilesService switches{server, "Vorn Desktop on test"};
  std::shared_ptr<SessionStore> store = keychain_session_store(std::make_shared<MemorySecretItems>());
  std::shared_ptr<Picker> picker = std::make_shared<Picker>();
  std::mutex lock;
  int changes = 0;

  void SetUp() override {
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "Projects");
    setenv("HOME", home.c_str(), 1);
    desktop_layers() = {nullptr, nullptr, picker};
    AppStateInputs inputs;
    inputs.data_dir = dir / "data";
    inputs.cache_dir = dir / "cache";
    inputs.settings.server = server.url();
    inputs.token_store = store;
    inputs.client = *HttpClient::create(runtime.executor(), {.proxy = {}});
    inputs.home = home;
    app.manage(make_app_state(std::move(inputs)));
    app.attach_shell(nullptr, [this](std::string_view, std::string_view event, const Json&) {
      std::lock_guard hold(lock);
      if (event == "mac-files-changed") ++changes;
    });
    accounts.add_person("ada@example.com", {"pw"});
    auto pair = accounts.issue("ada@example.com");
    ASSERT_TRUE(store->save(server.url(), {pair.access_token, pair.refresh_token, "dev-standin", 4'000'000'000}));
    for (auto id : {"a1", "a2"}) switches.add_assistant(id);
  }
  void TearDown() override { desktop_layers() = {}; }

  AppState& st() { return *app.state(); }
  int events() {
    std::lock_guard hold(lock);
    return changes;
  }
  // The answer's value, or the failure's sentence as a JSON string.
  Json call(const std::string& name, const Json& args = Json::object()) {
    auto sink = std::make_shared<Sink>();
    {
      shell::Call c{name, args, "main", shell::Reply(sink)};
      EXPECT_TRUE(invoke_handler(app, c)) << name;
    }
    while (!sink->taken()) g_main_context_iteration(nullptr, TRUE);
    Json envelope = parse_json_strict(*sink->taken()).value();
    return envelope["ok"] == true ? envelope["value"] : envelope["error"];
  }
  Json turn_on(const std::string& assistant) { return call("mac_files_set", Json{{"on", true}, {"assistant", assistant}}); }
  std::size_t gets(const std::string& id) const { return server.count("GET", standin::FilesService::path(id)); }
};

TEST_F(FilesCommands, TurningOnAndAddingAFolder) {
  auto off = call("mac_files_status");
  EXPECT_EQ(off["on"], false);
  EXPECT_EQ(off["problem"], nullptr);
  EXPECT_EQ(off["vorn"], nullptr);
  EXPECT_EQ(off["suggested"], Json::array({"Documents"}));

  auto on = turn_on("a1");
  ASSERT_TRUE(on.is_object()) << on;
  EXPECT_EQ(on["on"], true);
  EXPECT_EQ(on["assistant"], "a1");
  EXPECT_EQ(on["vorn"]["this_device"], true);
  EXPECT_EQ(read_settings(dir / "data" / "settings.json").mac_files_assistant, "a1");
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(st().files->config->assistant, "a1");

  picker->script = {chosen(home / "Projects")};
  auto added = call("mac_files_add_folder");
  ASSERT_TRUE(added.is_object()) << added;
  ASSERT_EQ(added["folders"].size(), 1u);
  EXPECT_EQ(added["folders"][0]["name"], "Projects");
  EXPECT_EQ(added["folders"][0]["place"], "~/Projects");
  EXPECT_EQ(added["folders"][0]["state"], "ok");
  const std::string id = added["folders"][0]["id"];
  EXPECT_EQ(id.size(), 11u);
  EXPECT_EQ(id[0], 'f');
  EXPECT_EQ(events(), 2);
  EXPECT_EQ(switches.get("a1").folders, 1u);
  EXPECT_EQ(st().files->config->folders.size(), 1u);

  // Data kept outside the hidden folders is still the application's own.
  const fs::path data = home / "appdata" / std::string(config::bundle_id);
  fs::create_directories(data);
  setenv("XDG_DATA_HOME", (home / "appdata").c_str(), 1);
  struct Case {
    std::optional<FolderChoice> choice;
    Json answer;
  };
  const Case refusals[] = {
      {chosen(data), "Vorn never looks in that folder (a Library, hidden folders, and where keys and passwords are kept)."},
      {chosen(home / "Projects"), "That folder is already on the list."},
      {chosen(home), "Choose a folder inside your home folder, like Documents, not the whole of it."},
      {chosen(home / "missing"), "That folder can't be opened."},
      {FolderChoice{FolderChoice::Kind::not_local, {}}, "That folder can't be used."},
      {std::nullopt, "the folder picker closed"},
  };
  for (const auto& c : refusals) {
    picker->script = {c.choice};
    EXPECT_EQ(call("mac_files_add_folder"), c.answer);
  }
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(call("mac_files_add_folder", Json{{"suggested", "Music"}}), "no such folder");
  picker->script = {FolderChoice{FolderChoice::Kind::cancelled, {}}};
  EXPECT_EQ(call("mac_files_add_folder", Json{{"suggested", "documents"}})["folders"].size(), 1u);
  EXPECT_EQ(picker->start, home / "Documents");
  EXPECT_EQ(events(), 2);  // refusals and the cancelled picker announce nothing

  auto removed = call("mac_files_remove_folder", Json{{"folderId", id}});
  EXPECT_EQ(removed["folders"], Json::array());
  EXPECT_EQ(switches.get("a1").folders, 0u);
  EXPECT_EQ(events(), 3);
}

TEST_F(FilesCommands, StatusPollsShareOneReadOfTheSwitch) {
  ASSERT_TRUE(turn_on("a1").is_object());
  const auto before = gets("a1");
  call("mac_files_status");
  call("mac_files_status", Json{{"assistant", "not a safe id!"}});  // reports on the Files assistant
  EXPECT_EQ(gets("a1"), before + 1);
  auto other = call("mac_files_status", Json{{"assistant", "a2"}});
  EXPECT_EQ(other["vorn"]["on"], false);
  EXPECT_EQ(gets("a2"), 1u);
}

TEST_F(FilesCommands, AnotherComputerHoldingTheSwitchChangesNothing) {
  switches.held_elsewhere("a1", "Other laptop");
  EXPECT_EQ(turn_on("a1"), "Vorn didn't turn it on for this computer. Nothing was changed: try again in a moment.");
  EXPECT_EQ(st().settings.copy().mac_files_assistant, std::nullopt);
  EXPECT_EQ(events(), 0);
  auto status = call("mac_files_status", Json{{"assistant", "a1"}});
  EXPECT_EQ(status["vorn"]["device"], "Other laptop");
  EXPECT_EQ(status["vorn"]["this_device"], false);
}

TEST_F(FilesCommands, TurningOverToAnotherAssistantReleasesTheFirst) {
  ASSERT_TRUE(turn_on("a1").is_object());
  ASSERT_TRUE(turn_on("a2").is_object());
  EXPECT_FALSE(switches.get("a1").on);
  EXPECT_TRUE(switches.get("a2").on);
  EXPECT_EQ(st().settings.copy().mac_files_assistant, "a2");

  st().settings.with([](Settings& s) { s.mac_browser_assistant = "a3"; });
  EXPECT_EQ(turn_on("a1"),
            "The browser on this computer is on for another of your assistants. This computer works for one assistant at a time: turn "
            "the browser off for that one first, or turn it on for this one.");
  EXPECT_EQ(turn_on("bad id"), "Choose an assistant first.");
}

TEST_F(FilesCommands, TurningOffWithTheServiceDownAndTheLaterRepair) {
  ASSERT_TRUE(turn_on("a1").is_object());
  switches.set_down(true);
  auto off = call("mac_files_set", Json{{"on", false}});
  EXPECT_EQ(off["on"], false);
  EXPECT_EQ(off["notice"], "It's off on this computer. Vorn couldn't be told just now, and will be when it's reachable.");
  EXPECT_EQ(st().settings.copy().mac_files_assistant, std::nullopt);
  EXPECT_FALSE(st().files->config->assistant);
  EXPECT_TRUE(switches.get("a1").on);

  switches.set_down(false);
  auto repaired = call("mac_files_status", Json{{"assistant", "a1"}});
  EXPECT_FALSE(switches.get("a1").on);
  EXPECT_EQ(repaired["vorn"]["on"], false);
}

TEST_F(FilesCommands, TheFolderLimitIsCheckedBeforeThePickerOpens) {
  st().settings.with([&](Settings& s) {
    for (int i = 0; i < 12; ++i) s.mac_files_folders.push_back({"f" + std::to_string(i), (home / std::to_string(i)).string(), "x"});
  });
  EXPECT_EQ(call("mac_files_add_folder"), "You can choose up to 12 folders. Remove one first.");
  EXPECT_EQ(picker->shown, 0);
  auto status = call("mac_files_status");
  EXPECT_EQ(status["folders"][0]["state"], "missing");
  EXPECT_EQ(status["folders"][0]["place"], "~/0");
}

TEST_F(FilesCommands, AFailedSettingsWriteLeavesTheOldValueAndTheServiceSwitchOff) {
  fs::create_directories(dir / "data" / "settings.json");  // a folder where the file must go
  auto refused = turn_on("a1");
  ASSERT_TRUE(refused.is_string()) << refused;
  EXPECT_EQ(st().settings.copy().mac_files_assistant, std::nullopt);
  EXPECT_FALSE(switches.get("a1").on);
  EXPECT_EQ(call("mac_files_status")["on"], false);
  EXPECT_FALSE(st().files->config->assistant);
}

}  // namespace
}  // namespace vorn
