/*
 * Checks how stored Claude Code transcripts are found, titled, listed and loaded as session
 * events, and who may see them. The fixture copies a recorded home folder to a temporary place,
 * and the tests go from the plain functions, through the commands called directly, to the same
 * commands sent through the application's dispatcher. Those commands find transcripts through the
 * HOME variable, which is process-wide state, so it has to point at the fixture's home before a
 * command runs. The last tests cover the event sink's envelopes and the rule that ties a
 * conversation to the account whose session ran it.
 */
#include "app/app_context.hpp"
#include "app/assets.hpp"
#include "app/command_harness.hpp"
#include "app/state_setup.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/commands.hpp"
#include "ground/runtime.hpp"
#include "shell/shell.hpp"
#include "support/fixtures.hpp"
#include "workspace/claude_session_commands.hpp"
#include "workspace/claude_sessions.hpp"
#include "workspace/session.hpp"

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::fixture;
using testing::read_file;
using testing::write_file;

// The folder the fixture transcripts were recorded in (it need not exist here).
const fs::path project = "/home/user/work/project";
// These are the file names, without extension, of the two transcripts in the copied home folder. A
// test that looks one up by id depends on the fixture file keeping that name.
const std::string real_id = "54c07ca6-6a88-49ca-8735-5b30654478e5";
const std::string handmade_id = "0f0e9a3c-1b2d-4e5f-8a9b-0c1d2e3f4a5b";

// Sets the access and modification times alike, and on a link itself instead of its target. The
// nanoseconds carry the part below a second: 250'000'000 after second 1700000000 is listed as
// 1700000000250 milliseconds.
void set_mtime(const fs::path& path, std::time_t seconds, long nanoseconds = 0) {
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Gives one compact JSON object per line, the same layout as the golden files, so the text can be
// compared with a file as it is.
std::string events_text(const std::vector<SessionEvent>& events) {
  std::string text;
  for (const auto& event : events) text += dump_compact(session_event_json(event)) + "\n";
  return text;
}

// A home folder holding the fixture transcripts with known times, and entries that are not
// conversations: a name that is not a UUID, an empty file, a link and a folder named like one.
class ClaudeImport : public ::testing::Test {
 protected:
  // The tests work on a copy because some rename transcripts or add folders. The times are set
  // after copying, since the listing order depends on them: the handmade transcript is 100 seconds
  // newer than the recorded one and so comes first.
  void SetUp() override {
    fs::create_directories(home());
    fs::copy(fixture("workspace/claude-home/.claude"), home() / ".claude", fs::copy_options::recursive);
    set_mtime(transcript(real_id), 1700000000, 250'000'000);
    set_mtime(transcript(handmade_id), 1700000100);
    write_file(dir() / "notes.jsonl", "{}\n");
    write_file(dir() / "11111111-2222-3333-4444-555555555555.jsonl", "");
    fs::create_symlink(transcript(real_id), dir() / "22222222-2222-3333-4444-555555555555.jsonl");
    fs::create_directory(dir() / "33333333-2222-3333-4444-555555555555.jsonl");
  }
  fs::path home() const { return temp.path() / "home"; }
  // The last folder name is the project path with each slash turned into a hyphen. It has to agree
  // with what encode_project_folder gives for that path, or the lookups would find nothing.
  fs::path dir() const { return home() / ".claude" / "projects" / "-home-user-work-project"; }
  fs::path transcript(const std::string& id) const { return dir() / (id + ".jsonl"); }
  testing::TempDir temp;
};

// Of the six entries in the folder only two count. The first is compared as whole JSON, which also
// fixes its field names and their order, and the second field by field. A folder without
// transcripts gives an empty list, not a failure.
TEST_F(ClaudeImport, ListsTheFoldersConversationsNewestFirst) {
  auto sessions = list_claude_sessions(home(), project);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(dump_compact(claude_session_info_json(sessions[0])),
            R"({"id":")" + handmade_id + R"(","title":"Fixing the login bug","modified":1700000100000,"bytes":)" +
                std::to_string(fs::file_size(transcript(handmade_id))) + "}");
  EXPECT_EQ(sessions[1].id, real_id);
  EXPECT_EQ(sessions[1].title, "Create notes/todo.md with two tasks, mark the first done, show it, and check the build.");
  EXPECT_EQ(sessions[1].modified, 1700000000250u);
  EXPECT_EQ(sessions[1].bytes, fs::file_size(transcript(real_id)));
  EXPECT_TRUE(list_claude_sessions(home(), "/home/user/elsewhere").empty());
}

TEST_F(ClaudeImport, LoadsARealTranscriptAsEvents) {
  auto loaded = load_claude_session(home(), project, real_id);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(events_text(loaded->events), read_file(fixture("workspace/claude-import-work.golden")));
  EXPECT_FALSE(loaded->earlier_hidden);
  // The keys are collected in iteration order and compared as a list, so a renamed, added or moved
  // field fails here even if its value is right.
  auto json = loaded_claude_session_json(*loaded);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "modified", "bytes", "earlier_hidden", "events"}));
}

// Commands, notes, interruptions, side conversations and a cut-off line give nothing; the
// stored tool result is read from its transcript name.
TEST_F(ClaudeImport, LoadSkipsWhatThePersonDidNotType) {
  auto loaded = load_claude_session(home(), project, handmade_id);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(events_text(loaded->events), read_file(fixture("workspace/claude-import-handmade.golden")));
  EXPECT_EQ(loaded->info.title, "Fixing the login bug");
}

// Each lookup that fails gives the same message, whether the id is malformed, unknown, a link or
// stored under another folder. Dropping the first character leaves 35, one too few for a UUID.
TEST_F(ClaudeImport, LoadFindsOnlyConversationsOfTheFolder) {
  const std::string gone = "that Claude Code session isn't in this folder any more";
  EXPECT_EQ(load_claude_session(home(), project, real_id.substr(1)).error(), gone);
  EXPECT_EQ(load_claude_session(home(), project, "99999999-2222-3333-4444-555555555555").error(), gone);
  EXPECT_EQ(load_claude_session(home(), project, "22222222-2222-3333-4444-555555555555").error(), gone);  // a link
  EXPECT_EQ(load_claude_session(home(), "/home/user/elsewhere", real_id).error(), gone);
  // An id in capitals is still a valid UUID. The file is renamed to match, so the lookup can use
  // the id as it was given.
  fs::rename(transcript(real_id), dir() / "54C07CA6-6A88-49CA-8735-5B30654478E5.jsonl");
  EXPECT_TRUE(load_claude_session(home(), project, "54C07CA6-6A88-49CA-8735-5B30654478E5"));
}

// A transcript reached through a linked folder is found under both spellings, listed once.
TEST_F(ClaudeImport, LinkedFolderHasTwoCandidateFoldersAndListsEachConversationOnce) {
  fs::create_directories(temp / "real project");
  fs::create_directory_symlink(temp / "real project", temp / "linked");
  // The resolved path comes first and the spelling that was asked for second. Tests that take the
  // front entry therefore get the folder named after the real path.
  auto dirs = claude_project_dirs(home(), temp / "linked");
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0].filename(), encode_project_folder(fs::canonical(temp / "real project").native()));
  EXPECT_EQ(dirs[1].filename(), encode_project_folder((temp / "linked").native()));
  // Both candidate folders get the same transcripts, so each id is present twice and has to be
  // merged by id. Links are copied as links: followed, the linked entry would become a regular
  // file with a UUID name and count as a third conversation.
  for (const auto& d : dirs) fs::copy(dir(), d, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  auto sessions = list_claude_sessions(home(), temp / "linked");
  EXPECT_EQ(sessions.size(), 2u);
  // This path has no second spelling to resolve to, so the two candidates fall together into one.
  EXPECT_EQ(claude_project_dirs(home(), project).size(), 1u);
}

// Replacement goes by character, not by byte: the two-byte letter in the second path becomes a
// single hyphen. For ids, either letter case is accepted, while a missing digit, a digit where a
// hyphen belongs and a letter outside the hexadecimal range are each refused.
TEST(ClaudeTranscripts, ProjectFolderNames) {
  EXPECT_EQ(encode_project_folder("/Users/me/my.project"), "-Users-me-my-project");
  EXPECT_EQ(encode_project_folder("/home/r\xC3\xA9mi/a_b c"), "-home-r-mi-a-b-c");
  EXPECT_TRUE(is_session_uuid("0F0E9A3C-1b2d-4e5f-8a9b-0c1d2e3f4a5b"));
  EXPECT_FALSE(is_session_uuid("0f0e9a3c-1b2d-4e5f-8a9b-0c1d2e3f4a5"));
  EXPECT_FALSE(is_session_uuid("0f0e9a3c11b2d-4e5f-8a9b-0c1d2e3f4a5b"));
  EXPECT_FALSE(is_session_uuid("0f0e9a3c-1b2d-4e5f-8a9b-0c1d2e3f4a5g"));
}

// Builds a typed message whose content is a plain string. Going through Json escapes line breaks
// and tabs in the text, so the transcript entry stays on one line.
std::string user_line(const std::string& text) {
  Json line = {{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}};
  return dump_compact(line) + "\n";
}

std::string ai_title_line(const std::string& title) {
  return dump_compact(Json{{"type", "ai-title"}, {"aiTitle", title}}) + "\n";
}

// Filler that is not a conversation line, `bytes` long with its line break.
std::string filler_line(std::size_t bytes) {
  // The 3 bytes taken off are the closing quote, the brace and the line break. With a prefix of 27
  // bytes, a request for 100 leaves 70 filler letters. The size must be at least 30, because the
  // unsigned subtraction would wrap below that.
  std::string prefix = R"({"type":"progress","data":")";
  return prefix + std::string(bytes - prefix.size() - 3, 'x') + "\"}\n";
}

// The cases fix the order of preference: the last title line that is not blank, then the typed
// text, then a fixed fallback. Typed text has its runs of white space joined into single spaces
// and is cut after 90 letters, with an ellipsis added.
TEST(ClaudeTranscripts, TitleFromTheBestSource) {
  testing::TempDir temp;
  struct Case {
    std::string name;
    std::string content;
    std::string title;
  };
  const std::string hundred(100, 'w');
  const Case cases[] = {
      {"long", user_line(hundred), std::string(90, 'w') + "\xE2\x80\xA6"},
      {"spaces", user_line("fix\n\n the   tests\tnow"), "fix the tests now"},
      {"none", filler_line(100), "Untitled session"},
      {"meta only", user_line("<command-name>/init</command-name>"), "Untitled session"},
      {"head title beats user text", user_line("typed") + ai_title_line("Named early"), "Named early"},
      {"last head title", ai_title_line("one") + ai_title_line("two"), "two"},
      // A title of spaces alone names nothing: the one before it, or the typed text, does.
      {"blank title", ai_title_line("named") + ai_title_line("\xC2\xA0 \t"), "named"},
      {"blank title only", user_line("typed") + ai_title_line("\xE2\x80\x83"), "typed"},
      // The tail's title wins over the head's, even when the file is longer than both windows.
      {"tail title", user_line("typed") + ai_title_line("head") + filler_line(400'000) + ai_title_line("tail"), "tail"},
  };
  // Each case gets a file of its own, and its name is printed on failure. The size is passed in by
  // the caller, so it is taken after the content is written.
  for (const auto& c : cases) {
    fs::path file = temp / (c.name + ".jsonl");
    write_file(file, c.content);
    EXPECT_EQ(transcript_title(file, fs::file_size(file)), c.title) << c.name;
  }
}

// Exactly 3 MiB is read whole; one byte more cuts into the first line and hides what came before.
TEST(ClaudeTranscripts, LoadReadsTheLastThreeMebibytes) {
  testing::TempDir temp;
  fs::path home = temp / "home";
  fs::path folder = temp / "project";
  fs::create_directories(folder);
  // The transcript folder is asked for instead of spelled out, because the temporary folder's path
  // differs from run to run and may itself lead through a link.
  fs::path dir = claude_project_dirs(home, folder).front();
  const std::string id = "44444444-2222-3333-4444-555555555555";
  for (std::size_t extra : {0, 1}) {
    // The extra byte goes into the first message, so the filler has the same length in both rounds
    // and only the total grows. With one byte extra, the last 3 MiB begin at offset 1, inside the
    // first line. That line is then dropped as incomplete, and only "last" is left.
    std::string first = user_line(std::string("first") + std::string(extra, '!'));
    std::string last = user_line("last");
    std::string content = first + filler_line(transcript_load_bytes + extra - first.size() - last.size()) + last;
    ASSERT_EQ(content.size(), transcript_load_bytes + extra);
    write_file(dir / (id + ".jsonl"), content);
    auto loaded = load_claude_session(home, folder, id);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->earlier_hidden, extra == 1);
    EXPECT_EQ(events_text(loaded->events),
              (extra == 0 ? std::string(R"({"type":"user.message","text":"first"})") + "\n" : std::string()) +
                  R"({"type":"user.message","text":"last"})" + "\n");
  }
}

// The arguments are the start, the length and the file's full size. Here the file has 20 bytes.
// Starting at 2 cuts into "aaaa", which is dropped. Reading 12 bytes from 0 ends inside "bbbb", so
// that is dropped too. The final "cccc" has no line break but is kept, because the range reaches
// the end of the file. Carriage returns are removed, and a missing file gives no lines.
TEST(ClaudeTranscripts, LineRangeDropsPartialAndBlankLines) {
  testing::TempDir temp;
  fs::path file = temp / "t.jsonl";
  write_file(file, "aaaa\n\n   \nbbbb\r\ncccc");
  const auto size = fs::file_size(file);
  EXPECT_EQ(read_line_range(file, 0, size, size), (std::vector<std::string>{"aaaa", "bbbb", "cccc"}));
  EXPECT_EQ(read_line_range(file, 2, size - 2, size), (std::vector<std::string>{"bbbb", "cccc"}));
  EXPECT_EQ(read_line_range(file, 0, 12, size), (std::vector<std::string>{"aaaa"}));
  EXPECT_TRUE(read_line_range(temp / "missing", 0, 10, 10).empty());
}

// The commands look the folder and the home folder up before reading anything.
TEST_F(ClaudeImport, CommandsAnswerForAChosenFolder) {
  Settings settings;
  settings.folders.push_back({"f-1", project.native(), "project"});
  auto st = make_app_state({temp / "data", temp / "cache", settings, nullptr, nullptr, nullptr, std::nullopt});
  const char* saved_home = std::getenv("HOME");
  // The value is copied at once, since the pointer from getenv may no longer be valid after the
  // environment is changed.
  std::string saved = saved_home ? saved_home : "";
  ::setenv("HOME", home().c_str(), 1);
  auto listed = claude_sessions_list(*st, "f-1", "u1");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 2u);
  auto loaded = claude_session_load(*st, "f-1", handmade_id, "u1");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)["id"], handmade_id);
  // A folder id that is not in the settings is refused with a message of its own, different from
  // the one for a missing conversation.
  EXPECT_EQ(claude_sessions_list(*st, "f-2", "u1").error(), "that folder isn't in your list");
  ::unsetenv("HOME");
  // USERPROFILE is cleared as well, so that neither variable can supply a home folder and the
  // failure can be seen.
  const char* saved_profile = std::getenv("USERPROFILE");
  std::string profile = saved_profile ? saved_profile : "";
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(claude_session_load(*st, "f-1", handmade_id, "u1").error(), "couldn't find your home folder");
  if (saved_profile) ::setenv("USERPROFILE", profile.c_str(), 1);
  if (saved_home) ::setenv("HOME", saved.c_str(), 1);
}


// The application with the fixture's folder chosen as "f-1", and HOME on the fixture's home while
// it lives, so the commands find the fixture's transcripts.
struct AppOnProject {
  // The state is handed to the application before any command is dispatched, since the commands
  // read the chosen folders from it. The earlier HOME is kept as a copy for the destructor to put
  // back.
  AppOnProject(const fs::path& temp, const fs::path& home) : context(build_app_context(assets)), app{context, runtime, {}} {
    AppStateInputs inputs;
    inputs.data_dir = temp / "data";
    inputs.cache_dir = temp / "cache";
    inputs.settings.folders = {{"f-1", project.native(), "project"}};
    app.manage(make_app_state(std::move(inputs)));
    if (const char* was = std::getenv("HOME")) saved_home = was;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~AppOnProject() {
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  }
  // The order of these members matters. They are built from top to bottom, so the assets exist
  // before the context made from them, and the context and runtime before the application that
  // takes both. They are destroyed in reverse, the application before what it was given.
  AssetTable assets{{}};
  AppContext context;
  Runtime runtime{1, 1};
  App app;
  std::optional<std::string> saved_home;
};

// Through the dispatcher: the window is checked first, then the work runs as a task.
TEST_F(ClaudeImport, DispatchedCommandsAnswerOnlyTheMainWindow) {
  // Answers come back in an envelope: "ok" with a "value", or "ok" false with an "error". The same
  // valid request succeeds from "main" and is refused from "preview-1", so the window label alone
  // decides.
  AppOnProject on_project(temp.path(), home());
  App& app = on_project.app;
  auto dispatch = [&](const std::string& name, Json args, const std::string& label) {
    return testing::dispatch_and_wait(app, name, std::move(args), label);
  };
  auto listed = dispatch("claude_sessions_list", {{"folderId", "f-1"}}, "main");
  ASSERT_EQ(listed["ok"], true) << dump_compact(listed);
  EXPECT_EQ(listed["value"].size(), 2u);
  auto loaded = dispatch("claude_session_load", {{"folderId", "f-1"}, {"id", real_id}}, "main");
  ASSERT_EQ(loaded["ok"], true) << dump_compact(loaded);
  EXPECT_EQ(loaded["value"]["title"], "Create notes/todo.md with two tasks, mark the first done, show it, and check the build.");
  // An id that is not a UUID passes the window check and fails in the load itself, and the load's
  // own message arrives unchanged in the envelope.
  auto missing = dispatch("claude_session_load", {{"folderId", "f-1"}, {"id", "nope"}}, "main");
  EXPECT_EQ(dump_compact(missing), R"({"ok":false,"error":"that Claude Code session isn't in this folder any more"})");
  auto refused = dispatch("claude_sessions_list", {{"folderId", "f-1"}}, "preview-1");
  EXPECT_EQ(dump_compact(refused), R"({"ok":false,"error":"not allowed from this window"})");
}

// A recording callback stands in for the window, so the label, event name, payload and owner can
// be checked without a real shell.
TEST(SessionEventSink, SendsEnvelopesToTheMainWindowForTheirAccount) {
  AssetTable assets{{}};
  AppContext context = build_app_context(assets);
  Runtime runtime{1, 1};
  App app{context, runtime, {}};
  std::vector<std::tuple<std::string, std::string, std::string, std::optional<std::string>>> sent;
  app.attach_shell(
      nullptr, [](std::string_view, std::string_view, const Json&) {},
      [&sent](std::string_view label, std::string_view event, const Json& payload, std::function<void()> taken,
              const std::optional<std::string>& owner) {
        sent.emplace_back(label, event, dump_compact(payload), owner);
        // The callback may be empty, so it is tested before it is called.
        if (taken) taken();
      });
  // The counter starts at 4 and is raised before it is used, so the first envelope carries number
  // 5.
  SessionEmitter emitter{"s-1", "codex", session_event_sink(app, "demo u1"), std::make_shared<std::atomic<std::uint64_t>>(4)};
  emit_session_event(emitter, "codex", session_event::SessionEnded{0, false});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<0>(sent[0]), "main");
  EXPECT_EQ(std::get<1>(sent[0]), "session-event");
  EXPECT_EQ(std::get<3>(sent[0]), "demo u1");
  auto payload = parse_json_strict(std::get<2>(sent[0])).value();
  EXPECT_EQ(payload["seq"], 5);
  EXPECT_EQ(dump_compact(payload["event"]), R"({"type":"session.ended","exit_code":0,"stopped":false})");
  // Without a window the envelope is dropped and the emitter goes on.
  app.attach_shell(nullptr, {});
  // The number is used up even though nothing is delivered: the counter reaches 6 while the list
  // of sent envelopes stays at one.
  emit_session_event(emitter, "vorn", session_event::Notice{"x"});
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(emitter.counter->load(), 6u);
}

// A conversation a Code session of one account ran (begun or handed over) is that account's: the
// pages of another person, of the demo visit, of the same id at another service or of nobody are
// neither shown it in the list nor given it to load; its own account is, and the person's other
// conversations stay everyone's. A page that named no account starts nothing that would be kept.
TEST_F(ClaudeImport, AConversationASessionRanIsAnsweredOnlyToItsAccount) {
  AppOnProject on_project(temp.path(), home());
  App& app = on_project.app;
  const std::string ada = "https://vorn.example u1";
  // The live session is put straight into the shared table, so no agent has to run. Its native id
  // links the recorded transcript to the account, while the handmade transcript has no such entry
  // and stays open to each page.
  app.state()->sessions->live.with([&](auto& sessions) {
    auto entry = std::make_shared<LiveSession>();
    entry->folder = project;
    entry->native_session_id = real_id;
    entry->account = ada;
    sessions["s-ada"] = entry;
  });
  auto dispatch = [&](const std::string& name, Json args, const std::string& page) {
    return testing::dispatch_and_wait(app, name, std::move(args), "main", page);
  };
  // The ids are gathered in a set because this test is about which conversations are visible, not
  // about their order.
  auto ids = [](const Json& listed) {
    std::set<std::string> found;
    for (const auto& info : listed["value"]) found.insert(info["id"].get<std::string>());
    return found;
  };
  EXPECT_EQ(ids(dispatch("claude_sessions_list", {{"folderId", "f-1"}}, ada)), (std::set<std::string>{real_id, handmade_id}));
  EXPECT_EQ(dispatch("claude_session_load", {{"folderId", "f-1"}, {"id", real_id}}, ada)["ok"], true);
  // Each of these differs from the owner in one respect or names nobody. The same "u1" at another
  // service is still a stranger, so the whole account string has to match, not just the id at its
  // end.
  for (const std::string other : {"https://vorn.example u2", "demo u1", "https://other.example u1", ""}) {
    SCOPED_TRACE("a page of '" + other + "'");
    EXPECT_EQ(ids(dispatch("claude_sessions_list", {{"folderId", "f-1"}}, other)), std::set<std::string>{handmade_id});
    // The refusal reads exactly like the one for a conversation that doesn't exist, so the page
    // doesn't learn that somebody else has it.
    EXPECT_EQ(dump_compact(dispatch("claude_session_load", {{"folderId", "f-1"}, {"id", real_id}}, other)),
              R"({"ok":false,"error":"that Claude Code session isn't in this folder any more"})");
    EXPECT_EQ(dispatch("claude_session_load", {{"folderId", "f-1"}, {"id", handmade_id}}, other)["ok"], true);
    // Stopping another account's session is answered with a plain false instead of an error.
    EXPECT_EQ(dispatch("session_stop", {{"sessionId", "s-ada"}}, other)["value"], false);
  }
  // The two commands take their arguments in different shapes: this one nests them under "args"
  // with underscored names, while the terminal command takes them flat. Both name a folder that is
  // in the list, so the empty account is what gets them refused.
  const Json start = {{"args", {{"folder_id", "f-1"}, {"agent", "claude"}, {"prompt", "go"}, {"mode", "build"}}}};
  for (const auto& [name, args] : {std::pair{"session_start", start},
                                   std::pair{"terminal_run", Json{{"folderId", "f-1"}, {"command", "echo hi"}}}}) {
    EXPECT_EQ(dump_compact(dispatch(name, args, "")), R"({"ok":false,"error":"nobody is signed in on this page"})") << name;
  }
}

}  // namespace
}  // namespace vorn
