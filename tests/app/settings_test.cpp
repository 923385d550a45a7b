#include "app/state_setup.hpp"
#include "account/pending.hpp"
#include "bridges/files_state.hpp"
#include "ground/app_state.hpp"
#include "ground/settings.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vorn;
using vorn::testing::fixture;
using vorn::testing::read_file;
using vorn::testing::TempDir;

namespace {

Settings demo_on() {
  Settings s;
  s.demo = true;
  return s;
}

std::unique_ptr<AppState> state_in(const TempDir& dir, Settings settings = {}) {
  AppStateInputs inputs;
  inputs.data_dir = dir.path() / "data";
  inputs.cache_dir = dir.path() / "cache";
  inputs.settings = std::move(settings);
  return make_app_state(std::move(inputs));
}

}  // namespace

TEST(ReadSettings, FixtureFilesGiveExactlyTheRecordOrDefaults) {
  Settings full;
  full.server = "https://vorn.example.com";
  full.default_agent = Agent::codex;
  full.messages_cursor = 18446744073709551615ull;
  full.starter_off = true;
  Settings unknown_keys;
  unknown_keys.use_mcp = true;
  unknown_keys.folders = {{"1", "/w", "w"}};

  struct Case {
    const char* file;
    Settings expected;
  } cases[] = {
      {"demo_only.json", demo_on()},
      {"full.json", full},
      {"unknown_keys.json", unknown_keys},
      {"empty.json", {}},
      {"blank.json", {}},
      {"trailing_text.json", {}},
      {"duplicate_key.json", {}},
      {"demo_null.json", {}},
      {"unknown_agent.json", {}},
      {"negative_cursor.json", {}},
      {"fractional_cursor.json", {}},
      {"folder_without_name.json", {}},
      {"not_object.json", {}},
      {"byte_order_mark.json", {}},
      {"does_not_exist.json", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_settings(fixture(std::string("settings/") + c.file)), c.expected) << c.file;
}

TEST(WriteSettings, WritesTheGoldenBytesAtomically) {
  TempDir dir;
  Settings s;
  s.server = "http://localhost:8080";
  s.folders = {{"0d7c1c8e-1c9b-4a7e-9d41-3f1f2f0b6a11", "/home/ann/caf\xc3\xa9 \"x\"", "tab\there\x1f"}};
  s.use_mcp = true;
  s.default_agent = Agent::opencode;
  s.messages_assistant = "asst_1";
  s.messages_cursor = 42;
  auto path = dir / "nested/folder/settings.json";

  ASSERT_TRUE(write_settings(s, path));
  EXPECT_EQ(read_file(path), read_file(fixture("settings/saved.golden")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "nested/folder"), std::filesystem::directory_iterator()), 1);
  EXPECT_EQ(read_settings(path), s);
}

// Two processes of one person writing the settings at once (two windows, a driven instance beside
// the person's): each writes under a temporary of its own, so none fails and the file is always one
// of the two, whole.
TEST(WriteSettings, TwoProcessesWritingAtOnceNeverTakeEachOthersTemporary) {
  TempDir dir;
  const auto path = dir / "settings.json";
  Settings mine, theirs;
  mine.server = "http://127.0.0.1:1";
  theirs.server = "http://127.0.0.1:2";
  ASSERT_TRUE(write_settings(mine, path));
  pid_t writers[2];
  for (int i = 0; i < 2; ++i) {
    writers[i] = ::fork();
    if (writers[i] == 0) {
      int failed = 0;
      for (int n = 0; n < 300; ++n) failed += write_settings(i == 0 ? mine : theirs, path) ? 0 : 1;
      ::_exit(std::min(failed, 100));
    }
  }
  for (pid_t writer : writers) {
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "saves that failed: " << WEXITSTATUS(status);
  }
  const Settings now = read_settings(path);
  EXPECT_TRUE(now == mine || now == theirs);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(ReadSettings, TheWindowsLookIsKeptWhenReadableAndOtherwiseLeftOutAlone) {
  const WindowPlace placed{-20, 40, 1100, 700, true};
  struct Case {
    const char* text;
    std::optional<double> zoom;
    std::optional<WindowPlace> window;
  } cases[] = {
      {R"({"demo": true, "zoom": 1.5, "window": {"x": -20, "y": 40, "width": 1100, "height": 700, "maximized": true}})",
       1.5, placed},
      {R"({"demo": true, "zoom": "big", "window": {"x": 0, "y": 0, "width": 0, "height": 700}})", {}, {}},
      {R"({"demo": true, "zoom": 40, "window": {"x": 0.5, "y": 0, "width": 10, "height": 10}})", {}, {}},
      {R"({"demo": true, "zoom": null, "window": [1, 2]})", {}, {}},
  };
  for (const auto& c : cases) {
    auto read = parse_settings(c.text);
    ASSERT_TRUE(read) << c.text;
    EXPECT_TRUE(read->demo) << c.text;  // a look that cannot be read loses nothing else
    EXPECT_EQ(read->zoom, c.zoom) << c.text;
    EXPECT_EQ(read->window, c.window) << c.text;
    EXPECT_EQ(parse_settings(serialize_settings(*read)), read) << c.text;
  }
}

TEST(WriteSettings, FailureIsTheSystemSentenceAndMemoryRollsBack) {
  TempDir dir;
  auto st = state_in(dir);
  // A file where the data folder should be makes the parent folder impossible to create.
  vorn::testing::write_file(dir / "data", "not a folder");
  auto saved = save_settings(*st, [](Settings& s) { s.demo = true; });
  ASSERT_FALSE(saved);
  EXPECT_TRUE(std::regex_match(saved.error(), std::regex(".+ \\(os error [0-9]+\\)"))) << saved.error();
  EXPECT_FALSE(settings_snapshot(*st).demo);  // what the file does not hold is not in force
  EXPECT_FALSE(save_files_assistant(*st, "a1"));
  EXPECT_EQ(settings_snapshot(*st).mac_files_assistant, std::nullopt);
  EXPECT_FALSE(save_files_folder(*st, "/home/ada/Docs", "Docs"));
  EXPECT_TRUE(settings_snapshot(*st).mac_files_folders.empty());
}

TEST(SaveSettings, MessagesCursorIsKeptOnlyForTheSameAssistant) {
  TempDir dir;
  auto st = state_in(dir);
  ASSERT_TRUE(save_messages_assistant(*st, "a", 10));
  ASSERT_TRUE(save_messages_assistant(*st, "a", 99));
  EXPECT_EQ(settings_snapshot(*st).messages_cursor, 10u);
  ASSERT_TRUE(save_messages_assistant(*st, "b", 99));
  EXPECT_EQ(settings_snapshot(*st).messages_cursor, 99u);
  EXPECT_EQ(read_settings(st->settings_path).messages_assistant, "b");
}

TEST(SaveSettings, FilesFolderIsAddedOnceWithItsIdForm) {
  TempDir dir;
  auto st = state_in(dir);
  auto first = save_files_folder(*st, "/home/ann/Documents", "Documents");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->has_value());
  auto again = save_files_folder(*st, "/home/ann//Documents", "Documents");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->value_or(""), "That folder is already on the list.");
  auto folders = settings_snapshot(*st).mac_files_folders;
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(std::regex_match(folders[0].id, std::regex("f[0-9a-f]{10}"))) << folders[0].id;
  EXPECT_EQ(read_settings(st->settings_path).mac_files_folders, folders);
}

TEST(SettingsState, ServerUrlAndFindFolder) {
  TempDir dir;
  Settings s;
  s.folders = {{"abc", "/x", "x"}};
  s.mac_files_folders = {{"fdef", "/y", "y"}};
  auto st = state_in(dir, s);
  EXPECT_EQ(server_url(*st), "https://vorn.molvari.tech");
  ASSERT_TRUE(save_settings(*st, [](Settings& s) { s.server = "http://127.0.0.1:9"; }));
  EXPECT_EQ(server_url(*st), "http://127.0.0.1:9");

  EXPECT_EQ(find_folder(*st, "abc").value().path, "/x");
  EXPECT_EQ(find_folder(*st, "ab").error(), "that folder isn't in your list");
  EXPECT_EQ(find_folder(*st, "fdef").error(), "that folder isn't in your list");
}

TEST(SettingsState, WorkingFolderIdsAreUuids) {
  EXPECT_TRUE(std::regex_match(new_working_folder_id(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(folder_display_name("/home/ann/site"), "site");
  EXPECT_EQ(folder_display_name("/"), "/");
}

TEST(AppStateTest, ClearPendingSignInsEmptiesAllThree) {
  TempDir dir;
  auto st = state_in(dir);
  clear_pending_sign_ins(*st);  // nothing pending: nothing changes
  st->pending->sso.with([](auto& slot) { slot = PendingSignIn{}; });
  st->pending->two_step.with([](auto& slot) { slot = PendingTwoStep{}; });
  st->pending->connect.with([](auto& slot) { slot = PendingSignIn{}; });
  clear_pending_sign_ins(*st);
  EXPECT_FALSE(st->pending->sso.copy());
  EXPECT_FALSE(st->pending->two_step.copy());
  EXPECT_FALSE(st->pending->connect.copy());
  EXPECT_EQ(st->files->record.path, dir.path() / "data" / "mac-files-record.jsonl");
  EXPECT_EQ(st->files->limits.fetch_bytes, 20971520u);
}
