// Hostile arguments from the page: every argument of every command given a value of the wrong
// kind, or a huge one, is refused with the dispatcher's sentence before any body runs; paths that
// climb out of a chosen folder or follow a link out of it are refused by the commands that take
// them, and nothing outside is read or written.
#include "app/command_harness.hpp"
#include "app/state_setup.hpp"
#include "ground/app_state.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::complete_arguments;
using testing::failure;
using testing::TempDir;


// Wraps an empty array the given number of times, so 0 gives [] and 2 gives [[[]]]. The hostile
// lists use 200 levels to try deep nesting as well as a wrong kind.
Json nested_array(std::size_t levels) {
  Json value = Json::array();
  for (std::size_t i = 0; i < levels; ++i) value = Json::array({std::move(value)});
  return value;
}

// Values each kind of argument must refuse.
std::vector<Json> hostile_values(ArgKind kind) {
  // Left out of the text kinds, since a long string is still text and would be accepted there.
  const Json huge = std::string(1 << 20, 'v');
  switch (kind) {
    case ArgKind::text:
    // Null is not in this list because it also serves optional text, where null means the argument
    // was not given.
    case ArgKind::optional_text: return {5, true, 1.5, Json::array(), Json::object(), nested_array(200)};
    case ArgKind::boolean:
    case ArgKind::optional_boolean: return {"true", 1, Json::array(), huge};
    // 4294967296 is one past the largest u32, so it tests the range and not the kind.
    case ArgKind::count: return {-1, 4'294'967'296LL, 1.5, "1", nested_array(200), huge};
    case ArgKind::optional_whole: return {-1, 1.5, "1", huge};
    case ArgKind::record: return {nullptr};
    case ArgKind::optional_agent: return {"vim", 5, huge};
    case ArgKind::optional_record: return {};  // any value is the body's to read
  }
  // Reached only by a kind without a case above, which would then be tested with no values at all.
  return {};
}

TEST(HostileArguments, EveryArgumentOfEveryCommandRefusesValuesOfTheWrongKind) {
  TempDir data;
  auto st = make_app_state({data.path(), data / "cache", {}, nullptr, nullptr, nullptr, std::nullopt});
  std::size_t refused = 0;
  for (const CommandRow& row : command_table()) {
    for (const ArgSpec& arg : row.args) {
      for (const Json& value : hostile_values(arg.kind)) {
        // Built afresh for each value, since prepare_call takes the record over. Only one argument
        // is then spoiled, so the sentence must name that one.
        Json args = complete_arguments(row);
        args[std::string(arg.key)] = value;
        // The trace is cut to 40 characters to keep the megabyte strings out of a failure's
        // output.
        SCOPED_TRACE(std::string(row.name) + " " + std::string(arg.key) + " " + value.dump().substr(0, 40));
        auto taken = prepare_call(row, st.get(), "main", std::move(args));
        ASSERT_FALSE(taken.has_value());
        const auto* sentence = std::get_if<std::string>(&taken.error());
        ASSERT_NE(sentence, nullptr) << "argument failures are sentences in every row";
        const std::string start = "invalid args `" + std::string(arg.key) + "` for command `" + std::string(row.name) + "`: ";
        EXPECT_TRUE(sentence->starts_with(start)) << *sentence;
        // The allowance is counted beyond the fixed start, so long command and argument names do
        // not use it up.
        EXPECT_LT(sentence->size(), start.size() + 160) << "a hostile value is quoted only in part";
        ++refused;
      }
    }
  }
  // Without this, an empty table or empty value lists would pass with nothing checked.
  EXPECT_GT(refused, 0u);
  RecordProperty("refused", static_cast<int>(refused));
}

// The folder commands of the page, with a chosen folder that holds a link to a file and one to a
// folder outside it.
class FolderPaths : public ::testing::Test, protected testing::TestApp {
 protected:
  TempDir dir;
  const std::string folder_id = "0123abcd-0000-4000-8000-000000000000";

  void SetUp() override {
    testing::write_file(dir / "folder" / "inside.txt", "inside");
    testing::write_file(dir / "outside" / "secret.txt", "SECRET");
    // Both links have names inside the chosen folder and targets outside it, so a check of the
    // path's text alone would let them through.
    fs::create_symlink(dir / "outside", dir / "folder" / "out");
    fs::create_symlink(dir / "outside" / "secret.txt", dir / "folder" / "leak.txt");
    AppStateInputs inputs;
    inputs.data_dir = dir / "data";
    inputs.cache_dir = dir / "cache";
    inputs.settings.folders = {{folder_id, (dir / "folder").string(), "folder"}};
    inputs.home = dir / "home";
    app.manage(make_app_state(std::move(inputs)));
  }
};

TEST_F(FolderPaths, PathsOutOfTheChosenFolderAreRefused) {
  // Answers are compared whole, so a command that fails for some other reason, such as a missing
  // file, does not pass as a refusal.
  const Json inside = failure("path must be inside the folder");
  const Json unknown_folder = failure("that folder isn't in your list");
  struct Case {
    const char* command;
    Json args;
    Json expected;
  } cases[] = {
      {"fs_read", {{"folderId", folder_id}, {"path", "../outside/secret.txt"}}, inside},
      {"fs_read", {{"folderId", folder_id}, {"path", "a/../../outside/secret.txt"}}, inside},
      {"fs_read", {{"folderId", folder_id}, {"path", dir.path().string() + "/outside/secret.txt"}}, inside},
      {"fs_read", {{"folderId", folder_id}, {"path", "out/secret.txt"}}, inside},
      {"fs_read", {{"folderId", folder_id}, {"path", "leak.txt"}}, inside},
      {"fs_read", {{"folderId", "../" + folder_id}, {"path", "inside.txt"}}, unknown_folder},
      {"fs_tree", {{"folderId", folder_id}, {"path", ".."}}, inside},
      {"fs_tree", {{"folderId", folder_id}, {"path", "out"}}, inside},
      {"fs_write", {{"folderId", folder_id}, {"path", "../planted.txt"}, {"text", "x"}}, inside},
      {"fs_write", {{"folderId", folder_id}, {"path", "out/planted.txt"}, {"text", "x"}}, inside},
      {"fs_write", {{"folderId", folder_id}, {"path", "leak.txt"}, {"text", "x"}}, inside},
      {"preview_start", {{"folderId", folder_id}, {"path", "../outside"}}, inside},
      {"preview_start", {{"folderId", folder_id}, {"path", "out"}}, inside},
      {"terminal_run", {{"folderId", "../" + folder_id}, {"command", "true"}}, unknown_folder},
      {"claude_session_load", {{"folderId", folder_id}, {"id", "../../../outside/secret"}},
       failure("that Claude Code session isn't in this folder any more")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    // Waits for the answer, since a command may reply from a runtime thread. If none comes within
    // the limit the result is null, which matches no expected envelope.
    EXPECT_EQ(testing::dispatch_and_wait(app, c.command, c.args), c.expected);
  }
  // Refusal alone is not enough, so the places the three writes aimed at are checked: leak.txt
  // leads to secret.txt, ../planted.txt lands beside the folder, and out/planted.txt lands in the
  // outside folder.
  EXPECT_EQ(testing::read_file(dir / "outside" / "secret.txt"), "SECRET");
  EXPECT_FALSE(fs::exists(dir / "planted.txt"));
  EXPECT_FALSE(fs::exists(dir / "outside" / "planted.txt"));
  RecordProperty("refused", static_cast<int>(std::size(cases)));
}

}  // namespace
}  // namespace vorn
