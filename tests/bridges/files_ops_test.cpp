#include "bridges/files_ops.hpp"

#include "bridges/files_waits.hpp"
#include "core/encoding.hpp"
#include "core/owned_fd.hpp"
#include "files_fixture.hpp"
#include "support/special_files.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>

namespace vorn {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::FilesTree;

// The link's side of a request: every frame the handler sent, in order.
struct FramesDouble : FilesReplySink {
  std::vector<Json> answers;
  std::vector<std::string> data;
  std::function<void()> on_data;  // runs after each data frame
  asio::awaitable<bool> send_answer(const Json& answer) override {
    answers.push_back(answer);
    co_return true;
  }
  asio::awaitable<bool> send_data(std::string_view bytes) override {
    data.emplace_back(bytes);
    if (on_data) on_data();
    co_return true;
  }
};

struct FilesOps : ::testing::Test {
  FilesTree tree;
  std::shared_ptr<FilesState> files = std::make_shared<FilesState>();
  asio::thread_pool pool{2};

  void SetUp() override {
    files->record.path = tree.root / "data" / "mac-files-record.jsonl";
    publish_files_config(*files, tree.config);
  }
  void TearDown() override { pool.join(); }

  Json ask(FilesOp op, Json request, FramesDouble& frames, const std::string& assistant = "a1", bool with_files = true) {
    asio::io_context io;
    asio::co_spawn(io, handle_files_request(op, request, assistant, with_files ? files : nullptr, frames),
                   [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
    io.run();
    EXPECT_EQ(frames.answers.size(), 1u);
    return frames.answers.empty() ? Json() : frames.answers.back();
  }
  Json ask(FilesOp op, Json request, const std::string& assistant = "a1") {
    FramesDouble frames;
    return ask(op, std::move(request), frames, assistant);
  }
  Json at(const std::string& path, FilesOp op = FilesOp::info, Json extra = Json::object()) {
    extra["folder"] = tree.folder_id();
    extra["path"] = path;
    return ask(op, extra);
  }
  std::vector<RecordEntry> record() { return read_record(files->record, std::chrono::steady_clock::now() + std::chrono::seconds(5)); }
};

std::string code_of(const Json& answer) { return answer.value("code", ""); }

TEST_F(FilesOps, StatusSaysOnOnlyForTheAssistantOfTheConfigurationAndIsNeverRecorded) {
  auto mine = ask(FilesOp::status, Json::object());
  EXPECT_EQ(mine["on"], true);
  EXPECT_EQ(mine["v"], 1);
  EXPECT_EQ(mine["caps"], Json::parse(R"(["files.status","files.search","files.info","files.read","files.fetch"])"));
  EXPECT_EQ(mine["folders"], Json::parse(R"([{"id":"f0123456789","name":"Docs","state":"ok"}])"));
  EXPECT_EQ(mine["limits"].dump(),
            R"({"folders":12,"results":25,"results_default":10,"read_bytes":262144,"fetch_bytes":20971520,"per_minute":30,"fetches_per_minute":6})");

  auto other = ask(FilesOp::status, Json::object(), "a2");
  EXPECT_EQ(other["on"], false);
  EXPECT_EQ(other["folders"], Json::array());
  EXPECT_EQ(code_of(ask(FilesOp::info, Json{{"folder", tree.folder_id()}, {"path", "x"}}, "a2")), "files_off");

  for (int i = 0; i < 40; ++i) ask(FilesOp::status, Json::object());
  EXPECT_TRUE(record().empty());
  EXPECT_EQ(at("x")["code"], "not_found");  // the window still has room

  FramesDouble frames;
  EXPECT_EQ(code_of(ask(FilesOp::status, Json::object(), frames, "a1", false)), "files_off");

  set_files_service_switch(*files, false);
  EXPECT_EQ(ask(FilesOp::status, Json::object())["on"], false);
  set_files_service_switch(*files, true);
  EXPECT_EQ(ask(FilesOp::status, Json::object())["on"], true);
}

TEST_F(FilesOps, OnlyVersionOneIsServed) {
  tree.write("a.txt", "hi");
  EXPECT_EQ(ask(FilesOp::info, Json{{"v", 2}, {"folder", tree.folder_id()}, {"path", "a.txt"}}),
            Json::parse(R"({"error":"not supported by Files on this computer yet","code":"unsupported"})"));
  EXPECT_EQ(code_of(ask(FilesOp::read, Json{{"v", "1"}, {"folder", tree.folder_id()}, {"path", "a.txt"}})), "unsupported");
  EXPECT_TRUE(record().empty());
  EXPECT_EQ(ask(FilesOp::info, Json{{"v", 1}, {"folder", tree.folder_id()}, {"path", "a.txt"}})["ok"], true);
  EXPECT_EQ(at("a.txt")["ok"], true);
}

TEST_F(FilesOps, TheRateWindowsRefuseThe31stOperationAndThe7thFetch) {
  tree.write("a.txt", "hi");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(at("a.txt", FilesOp::fetch)["ok"], true) << i;
  EXPECT_EQ(code_of(at("a.txt", FilesOp::fetch)), "too_many");
  for (int i = 0; i < 23; ++i) EXPECT_EQ(at("a.txt")["ok"], true) << i;  // 30 places used, one by the refused fetch
  EXPECT_EQ(code_of(at("a.txt")), "too_many");
  auto entries = record();
  ASSERT_EQ(entries.size(), 31u);
  EXPECT_EQ(entries[0].outcome, "too_many");
  EXPECT_EQ(entries[24].outcome, "too_many");
  EXPECT_EQ(entries[24].op, "fetch");
  EXPECT_EQ(ask(FilesOp::status, Json::object())["ok"], true);
}

TEST_F(FilesOps, InfoAndTheRecordOfEachOutcome) {
  tree.write("sub/a.txt", "hello");
  auto info = at("sub/a.txt");
  EXPECT_EQ(info["name"], "a.txt");
  EXPECT_EQ(info["dir"], false);
  EXPECT_EQ(info["size"], 5);
  EXPECT_GT(info["modified"].get<std::int64_t>(), 0);
  auto folder = at("sub");
  EXPECT_EQ(folder["dir"], true);
  EXPECT_EQ(folder["size"], 0);
  EXPECT_EQ(code_of(at("sub", FilesOp::read)), "not_a_file");
  EXPECT_EQ(code_of(ask(FilesOp::info, Json{{"folder", tree.folder_id()}})), "bad_request");

  auto entries = record();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3].what, "sub/a.txt");
  EXPECT_EQ(entries[3].n, std::nullopt);
  EXPECT_EQ(entries[1].outcome, "not_a_file");
  EXPECT_EQ(entries[0].what, "");

  // With no folder chosen, the request is recorded as such.
  FilesConfig empty = tree.config;
  empty.folders.clear();
  publish_files_config(*files, empty);
  EXPECT_EQ(code_of(at("sub/a.txt")), "no_folders");
  EXPECT_EQ(record().front().outcome, "no_folders");
}

// A pipe is looked at, never opened: a process waiting to write into it would be let go on and
// then killed when it is closed again. A socket is no ordinary file either.
TEST_F(FilesOps, WhatIsNeitherAFileNorAFolderIsNeverOpened) {
  testing::WaitingWriter writer(tree.docs / "pipe");
  ASSERT_TRUE(writer.started());
  for (auto op : {FilesOp::info, FilesOp::read, FilesOp::fetch}) {
    EXPECT_EQ(code_of(at("pipe", op)), "not_a_file");
    EXPECT_TRUE(writer.waiting()) << "woken by " << static_cast<int>(op);
  }
  testing::BoundSocket socket(tree.docs / "socket");
  for (auto op : {FilesOp::info, FilesOp::read, FilesOp::fetch}) EXPECT_EQ(code_of(at("socket", op)), "not_a_file");
}

TEST_F(FilesOps, ReadsAtOffsetsGiveWholeCharacters) {
  tree.write("ten.txt", "0123456789");
  auto end = at("ten.txt", FilesOp::read, Json{{"offset", 10}});
  EXPECT_EQ(end["text"], "");
  EXPECT_EQ(end["next"], nullptr);
  EXPECT_EQ(code_of(at("ten.txt", FilesOp::read, Json{{"offset", 11}})), "bad_request");
  for (Json bad : {Json(-1), Json(2.5), Json("3")}) EXPECT_EQ(code_of(at("ten.txt", FilesOp::read, Json{{"offset", bad}})), "bad_request");
  auto whole = at("ten.txt", FilesOp::read, Json{{"offset", nullptr}});
  EXPECT_EQ(whole["text"], "0123456789");
  EXPECT_EQ(record().front().n, 10u);

  // 300 KiB of three-byte characters, read in two pieces.
  std::string text;
  while (text.size() < 300 * 1024) text += "€a€";
  tree.write("long.txt", text);
  auto first = at("long.txt", FilesOp::read);
  const auto next = first["next"].get<std::uint64_t>();
  EXPECT_LE(next, 262144u);
  EXPECT_GE(next, 262141u);
  auto second = at("long.txt", FilesOp::read, Json{{"offset", next}});
  EXPECT_EQ(second["offset"], next);
  EXPECT_EQ(first["text"].get<std::string>() + second["text"].get<std::string>(), text);
  EXPECT_EQ(second["next"], nullptr);
  // Starting inside a character moves to the next one.
  auto inside = at("long.txt", FilesOp::read, Json{{"offset", 1}});
  EXPECT_EQ(inside["offset"], 3);
  EXPECT_TRUE(inside["text"].get<std::string>().starts_with("a€"));

  tree.write("nul.txt", std::string("ab\0cd", 5));
  tree.write("bad.txt", "ab\xFF" "cd");
  tree.write("cut.txt", "ab\xE2\x82");
  tree.write("empty.txt", "");
  EXPECT_EQ(code_of(at("nul.txt", FilesOp::read)), "not_text");
  EXPECT_EQ(code_of(at("bad.txt", FilesOp::read)), "not_text");
  EXPECT_EQ(code_of(at("cut.txt", FilesOp::read)), "not_text");
  EXPECT_EQ(at("empty.txt", FilesOp::read)["text"], "");
}

TEST_F(FilesOps, ATwentyMebibyteFetchComesInFramesAndOneByteMoreIsRefused) {
  std::string bytes(20971520, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  tree.write("big.bin", bytes);
  FramesDouble frames;
  auto answer = ask(FilesOp::fetch, Json{{"folder", tree.folder_id()}, {"path", "big.bin"}}, frames);
  EXPECT_EQ(answer["name"], "big.bin");
  EXPECT_EQ(answer["bytes"], 20971520);
  ASSERT_EQ(frames.data.size(), 320u);
  std::string joined;
  for (const auto& frame : frames.data) {
    EXPECT_EQ(frame.size(), 65536u);
    joined += frame;
  }
  EXPECT_EQ(answer["sha256"], sha256_hex(joined));
  EXPECT_EQ(joined, bytes);
  EXPECT_EQ(record().front().n, 20971520u);

  tree.write("bigger.bin", bytes + "x");
  EXPECT_EQ(code_of(at("bigger.bin", FilesOp::fetch)), "too_large");
}

TEST_F(FilesOps, AConfigurationChangeStopsAFetchAndTheRecordStillSaysOk) {
  tree.write("big.bin", std::string(1 << 20, 'x'));
  FramesDouble frames;
  frames.on_data = [&] {
    if (frames.data.size() == 2) publish_files_config(*files, FilesConfig{tree.config.assistant, {}, tree.config.home});
  };
  auto answer = ask(FilesOp::fetch, Json{{"folder", tree.folder_id()}, {"path", "big.bin"}}, frames);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(frames.data.size(), 2u);
  EXPECT_EQ(record().front().outcome, "ok");

  // The service switching Files off does the same.
  publish_files_config(*files, tree.config);
  FramesDouble again;
  again.on_data = [&] { set_files_service_switch(*files, false); };
  ask(FilesOp::fetch, Json{{"folder", tree.folder_id()}, {"path", "big.bin"}}, again);
  EXPECT_EQ(again.data.size(), 1u);
}

TEST_F(FilesOps, AnOperationThatCannotBeRecordedIsNotCarriedOut) {
  tree.write("a.txt", "secret plans");
  files->record.path = tree.root / "data";  // a folder: no line can be appended to it
  fs::create_directories(files->record.path);
  EXPECT_EQ(code_of(at("a.txt", FilesOp::read)), "failed");
  EXPECT_EQ(code_of(at("missing.txt", FilesOp::read)), "not_found");  // a refusal still goes out
}

// A line is written only for a caller that heard it was: the lines of callers that stopped waiting
// while another process held the record's lock are not written once it lets go.
TEST_F(FilesOps, ALineIsWrittenOnlyForACallerThatHeardItWas) {
  files->limits.record_wait = std::chrono::milliseconds(5000);  // for the lock, after...
  files->limits.answer_most = std::chrono::milliseconds(1000);  // ...its callers gave up
  fs::create_directories(files->record.path.parent_path());
  auto write_lines = [&](const std::string& what) {
    asio::io_context io;
    int written = 0;
    for (int i = 0; i < 8; ++i)
      asio::co_spawn(io, record_within(files, new_record_entry("a1", "read", what, "ok", i)), [&](std::exception_ptr e, bool ok) {
        if (e) std::rethrow_exception(e);
        written += ok ? 1 : 0;
      });
    io.run();
    return written;
  };
  {
    // Another process holds the record's lock (another open file of it, as another process has).
    OwnedFd holder(::open(files->record.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
    EXPECT_EQ(write_lines("while held"), 0);
  }
  // The writer left behind takes the lock now and ends.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (files->record_places.in_flight("record") > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(record().empty());
  EXPECT_EQ(write_lines("after"), 8);
  const auto entries = record();
  ASSERT_EQ(entries.size(), 8u);
  std::set<std::uint64_t> numbers;
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.what, "after");
    numbers.insert(entry.n.value_or(99));
  }
  EXPECT_EQ(numbers.size(), 8u);
}

// However the chosen folder's path is written, it is judged by where it leads: a final slash
// still names the folder, a way through ".." does not.
TEST_F(FilesOps, AChosenFolderIsJudgedByWhereItsWrittenPathLeads) {
  tree.write("a.txt", "first");
  fs::create_directories(tree.home / "Other");
  const std::pair<std::string, std::string> cases[] = {
      {tree.docs.string(), "first"},
      {tree.docs.string() + "/", "first"},
      {(tree.home / "Other" / ".." / "Docs").string(), "folder_gone"},
      {(tree.docs / ".").string(), "folder_gone"},
  };
  for (const auto& [stored, expected] : cases) {
    FilesConfig config = tree.config;
    config.folders.front().path = stored;
    publish_files_config(*files, config);
    const Json answer = at("a.txt", FilesOp::read);
    EXPECT_EQ(answer.value("ok", false) ? answer.value("text", "") : code_of(answer), expected) << stored;
  }
}

// A published configuration keeps what it resolved once, yet every request judges the chosen
// folder as it is now: moved, put back behind a link, or made anew where it was. A link below it
// is refused wherever it leads, and reads asked all at once each leave their line.
TEST_F(FilesOps, EachRequestJudgesTheChosenFolderAsItIsNowAndLeavesItsLine) {
  files->limits.per_minute = 1000;
  tree.write("a.txt", "first");
  tree.write("sub/b.txt", "b");
  testing::write_file(tree.home / "outside.txt", "outside");
  fs::create_symlink(tree.docs / "a.txt", tree.docs / "alias.txt");
  fs::create_directory_symlink(tree.docs / "sub", tree.docs / "via");
  fs::create_symlink(tree.home / "outside.txt", tree.docs / "out.txt");
  auto read = [&](const std::string& path) {
    const Json answer = at(path, FilesOp::read);
    return answer.value("ok", false) ? answer.value("text", "") : code_of(answer);
  };
  const std::pair<std::string, std::string> cases[] = {
      {"a.txt", "first"},           {"sub/b.txt", "b"},         {"alias.txt", "not_allowed"},
      {"via/b.txt", "not_allowed"}, {"out.txt", "not_allowed"}, {"missing.txt", "not_found"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(read(path), expected) << path;

  fs::rename(tree.docs, tree.home / "Moved");
  EXPECT_EQ(read("a.txt"), "folder_gone");
  fs::create_directory_symlink(tree.home / "Moved", tree.docs);
  EXPECT_EQ(read("a.txt"), "folder_gone");
  fs::remove(tree.docs);
  tree.write("a.txt", "second");
  EXPECT_EQ(read("a.txt"), "second");

  asio::io_context io;
  std::vector<FramesDouble> frames(32);
  const Json request{{"folder", tree.folder_id()}, {"path", "a.txt"}};
  // Named: the coroutines keep a reference to it and run after this statement.
  const std::string assistant = "a1";
  for (auto& one : frames)
    asio::co_spawn(io, handle_files_request(FilesOp::read, request, assistant, files, one),
                   [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
  io.run();
  for (const auto& one : frames) {
    ASSERT_EQ(one.answers.size(), 1u);
    EXPECT_EQ(one.answers[0].value("text", ""), "second") << one.answers[0].dump();
  }
  const auto entries = record();
  ASSERT_EQ(entries.size(), std::size(cases) + 3 + 32);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(entries[i], (RecordEntry{entries[i].at, "a1", "read", "a.txt", "ok", 6})) << i;
}

// Requests at once in any mix and order, on a runtime of several threads: each answer has exactly
// one line, and the line says what the answer said, whichever work wrote it and with whose lines.
TEST_F(FilesOps, EveryAnswerOfAnyMixAtOnceHasItsOwnLine) {
  files->limits.per_minute = 100000;
  files->limits.fetches_per_minute = 100000;
  tree.write("a.txt", "first");
  tree.write("sub/b.txt", "bee");
  const std::pair<FilesOp, std::string> kinds[] = {
      {FilesOp::read, "a.txt"},     {FilesOp::read, "sub/b.txt"}, {FilesOp::info, "a.txt"}, {FilesOp::fetch, "a.txt"},
      {FilesOp::read, "missing.txt"}, {FilesOp::info, "sub"},     {FilesOp::read, "sub"},   {FilesOp::read, "../x"},
  };
  std::size_t written = 0;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed);
    const std::size_t count = 8 + random() % 40;
    std::vector<std::pair<FilesOp, std::string>> asked;
    for (std::size_t i = 0; i < count; ++i) asked.push_back(kinds[random() % std::size(kinds)]);
    std::vector<FramesDouble> frames(count);
    std::vector<Json> requests;
    for (const auto& [op, path] : asked) requests.push_back(Json{{"folder", tree.folder_id()}, {"path", path}});
    const std::string assistant = "a1";
    {
      asio::thread_pool runtime(1 + seed % 4);
      for (std::size_t i = 0; i < count; ++i)
        asio::co_spawn(runtime, handle_files_request(asked[i].first, requests[i], assistant, files, frames[i]),
                       [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
      runtime.join();
    }
    std::multiset<std::pair<std::string, std::string>> answered, lines;
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(frames[i].answers.size(), 1u) << seed;
      const Json& answer = frames[i].answers[0];
      answered.emplace(asked[i].second, answer.value("ok", false) ? "ok" : code_of(answer));
    }
    const auto entries = read_record(files->record, std::chrono::steady_clock::now() + std::chrono::seconds(5), 100000);
    ASSERT_EQ(entries.size(), written + count) << seed;
    for (std::size_t i = 0; i < count; ++i) lines.emplace(entries[i].what, entries[i].outcome);
    EXPECT_EQ(lines, answered) << seed;
    written += count;
  }
}

TEST(FilesAssistant, OnlyAnAllowedSafeAssistantOutsideTheDemo) {
  auto with = [](std::optional<std::string> id, bool demo) {
    Settings settings;
    settings.mac_files_assistant = std::move(id);
    settings.demo = demo;
    return settings;
  };
  EXPECT_EQ(files_assistant(with("asst_1", false), true), "asst_1");
  EXPECT_EQ(files_assistant(with("asst_1", false), false), std::nullopt);
  EXPECT_EQ(files_assistant(with("asst_1", true), true), std::nullopt);
  EXPECT_EQ(files_assistant(with(std::nullopt, false), true), std::nullopt);
  EXPECT_EQ(files_assistant(with("../etc", false), true), std::nullopt);
}

}  // namespace
}  // namespace vorn
