// Every Files operation of the link against a hostile world, on the application's own runtime
// with the threads vorn-desktop gives it: a chosen folder holding a mount whose getattr, readdir,
// statfs, open and read never answer, a chosen folder on a mount whose server is gone, and the
// record's lock held by another process. Each operation is asked eight times at once; every answer
// must come within its bound while a timer on the shared io_context and jobs on the blocking pool
// keep running, and a healthy folder must keep answering while the hung mounts fill their own counts.
#include "bridges/files_ops.hpp"
#include "bridges/files_search.hpp"
#include "bridges/files_waits.hpp"
#include "files_fixture.hpp"
#include "ground/runtime.hpp"
#include "core/encoding.hpp"
#include "platform/mounts.hpp"
#include "support/hung_mount.hpp"
#include "support/paced_mount.hpp"
#include "support/slow_mount.hpp"
#include "support/stall_watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace vorn {
namespace {

using testing::StallWatch;
using testing::expect_no_shared_thread_waits;
using testing::expect_no_stall;

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Before main, while the process has one thread: mounts made here die with the process.
const std::string private_mounts = testing::enter_private_mounts();

// Another process holding the record's lock for as long as it lives; it dies with this one.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& record) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int fd = ::open(record.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      while (true) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    held_ = ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() { release(); }
  bool held() const { return held_; }
  void release() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

struct Frames : FilesReplySink {
  Json answer;
  asio::awaitable<bool> send_answer(const Json& given) override {
    answer = given;
    co_return true;
  }
  asio::awaitable<bool> send_data(std::string_view) override { co_return true; }
};

struct Ask {
  const char* name;
  FilesOp op;
  Json request;
  Clock::duration bound;
};

struct Answered {
  Json answer;
  Clock::duration took;
};

struct HostileWorld : ::testing::Test {
  testing::FilesTree tree;  // Docs: the healthy folder
  fs::path hostile = tree.home / "Shared";
  fs::path gone = tree.home / "Server";
  std::shared_ptr<FilesState> files = std::make_shared<FilesState>();
  std::unique_ptr<LockHolder> lock;
  std::unique_ptr<testing::HungMount> hung, dead;
  std::unique_ptr<Runtime> runtime;

  void SetUp() override {
    ASSERT_EQ(private_mounts, "") << "mounts of its own are needed to make hung ones";
    files->record.path = tree.root / "data" / "mac-files-record.jsonl";
    fs::create_directories(files->record.path.parent_path());
    // Forked before any mount or thread: the holder then keeps no descriptor of theirs.
    lock = std::make_unique<LockHolder>(files->record.path);
    ASSERT_TRUE(lock->held());

    tree.write("report.txt", "The quarterly ledger, as agreed.\n");
    tree.write("plans/summer.txt", "nothing here\n");
    fs::create_directories(hostile);
    testing::write_file(hostile / "plain-report.txt", "x");
    hung = std::make_unique<testing::HungMount>(hostile / "hung", testing::HungKind::hostile);
    ASSERT_EQ(hung->problem(), "");
    dead = std::make_unique<testing::HungMount>(gone, testing::HungKind::dead);
    ASSERT_EQ(dead->problem(), "");

    tree.config.folders.push_back(Folder{"f-shared", hostile.string(), "Shared"});
    tree.config.folders.push_back(Folder{"f-server", gone.string(), "Server"});
    // The rate windows would answer most of these too_many at once, hiding the waits.
    files->limits.per_minute = 10000;
    files->limits.fetches_per_minute = 10000;
    publish_files_config(*files, tree.config);
    const RuntimeThreads threads = application_threads();
    runtime = std::make_unique<Runtime>(threads.workers, threads.blocking);
  }

  void TearDown() override {
    if (runtime) runtime->stop();
    lock.reset();
    if (!hung || !dead) return;
    // Ending the mounts lets every call hung on them return, and the works left behind end.
    const std::string hung_place = files_place(hung->path()), dead_place = files_place(gone);
    hung->end();
    dead->end();
    EXPECT_TRUE(testing::eventually(
        [&] { return files->places.left_behind(hung_place) == 0 && files->places.left_behind(dead_place) == 0; }, 30s));
  }

  // Every ask eight times at once, on the shared runtime, as the link would.
  std::vector<std::vector<Answered>> ask_all(const std::vector<Ask>& asks) {
    std::vector<std::vector<std::future<Answered>>> pending(asks.size());
    for (std::size_t i = 0; i < asks.size(); ++i)
      for (int copy = 0; copy < 8; ++copy)
        pending[i].push_back(asio::co_spawn(
            runtime->executor(),
            [this, ask = asks[i]]() -> asio::awaitable<Answered> {
              Frames frames;
              const auto start = Clock::now();
              co_await handle_files_request(ask.op, ask.request, "a1", files, frames);
              co_return Answered{frames.answer, Clock::now() - start};
            },
            asio::use_future));
    std::vector<std::vector<Answered>> answered(asks.size());
    for (std::size_t i = 0; i < asks.size(); ++i)
      for (auto& one : pending[i]) {
        // A generous limit: an answer that hangs never comes at all.
        if (one.wait_for(60s) != std::future_status::ready) {
          ADD_FAILURE() << asks[i].name << " never answered";
          continue;
        }
        answered[i].push_back(one.get());
        EXPECT_LE(answered[i].back().took, asks[i].bound)
            << asks[i].name << " took " << std::chrono::duration_cast<std::chrono::milliseconds>(answered[i].back().took).count() << " ms";
      }
    return answered;
  }

  Json at(const std::string& folder, const std::string& path, Json extra = Json::object()) {
    extra["folder"] = folder;
    extra["path"] = path;
    return extra;
  }
};

// The listing hangs on the mount inside the folder; what it met before still gets looked inside,
// since the reader works beside the listing and not after it.
TEST_F(HostileWorld, TextsListedBeforeAListingHangsAreStillLookedInside) {
  testing::write_file(hostile / "plain-report.txt", "The quarterly ledger, as agreed.\n");
  FilesLimits limits = files->limits;
  limits.walk_wait = 10s;  // room for one small read on a busy machine
  auto args = parse_search_args(Json{{"query", "quarterly ledger"}, {"kind", "content"}, {"folder", "f-shared"}},
                                tree.config.folders, 25, 10);
  auto answer = files_search_job(*args, limits, tree.config, no_index_search, files->places);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->at("results").size(), 1u) << answer->dump();
  EXPECT_EQ(answer->at("results")[0]["path"], "plain-report.txt");
  EXPECT_EQ(answer->at("results")[0]["by"], "content");
  EXPECT_EQ(answer->at("partial"), true);
  EXPECT_EQ(answer->at("stalled"), Json::array({"f-shared"}));
}

TEST_F(HostileWorld, EveryOperationAnswersWithinItsBoundAndNoSharedThreadWaits) {
  const FilesLimits& limits = files->limits;
  // The bounds the answers are held to, with room for a busy machine: a hang is never answered.
  const auto slack = 3s;
  const auto status_bound = limits.status_wait + slack;
  // A read is given up once its folder showed no sign of life for the stall (looked at four
  // times a stall); the record's lines wait their turn, each at most record_wait for the lock.
  const auto answer_bound = limits.stall_wait * 5 / 4 + 4 * limits.record_wait + slack;
  const auto search_bound_here = search_bound(limits) + 4 * limits.record_wait + slack;
  const std::string docs = tree.folder_id();
  const std::vector<Ask> asks = {
      {"status", FilesOp::status, Json::object(), status_bound},
      {"name search", FilesOp::search, Json{{"query", "report"}, {"kind", "name"}}, search_bound_here},
      {"content search", FilesOp::search, Json{{"query", "quarterly ledger"}, {"kind", "content"}}, search_bound_here},
      {"any search", FilesOp::search, Json{{"query", "report"}}, search_bound_here},
      {"healthy search", FilesOp::search, Json{{"query", "quarterly ledger"}, {"folder", docs}}, search_bound_here},
      {"healthy read", FilesOp::read, at(docs, "report.txt"), answer_bound},
      {"read that hangs", FilesOp::read, at("f-shared", "hung/slow.txt"), answer_bound},
      {"open that hangs", FilesOp::read, at("f-shared", "hung/stuck.txt"), answer_bound},
      {"getattr that hangs", FilesOp::info, at("f-shared", "hung"), answer_bound},
      {"info on the dead mount", FilesOp::info, at("f-server", "a.txt"), answer_bound},
      {"fetch that hangs", FilesOp::fetch, at("f-shared", "hung/slow.txt"), answer_bound},
      {"fetch on the dead mount", FilesOp::fetch, at("f-server", "a.txt"), answer_bound},
  };
  StallWatch watch(*runtime);

  // While another process holds the record's lock, nothing can be recorded: operations answer
  // failed (nothing is handed over unrecorded), the status answers, and nothing waits on the lock.
  auto held = ask_all(asks);
  for (const auto& one : held[0]) {
    EXPECT_EQ(one.answer["on"], true);
    EXPECT_EQ(one.answer["folders"], Json::parse(R"([{"id":"f0123456789","name":"Docs","state":"ok"},)"
                                                 R"({"id":"f-shared","name":"Shared","state":"ok"},)"
                                                 R"({"id":"f-server","name":"Server","state":"not_answering"}])"));
  }
  for (std::size_t i = 1; i < asks.size(); ++i)
    for (const auto& one : held[i]) EXPECT_EQ(one.answer.value("code", ""), "failed") << asks[i].name << one.answer.dump();

  // The lock let go, the mounts still hung and their counts full: the healthy folder answers in
  // full, the rest within their bounds, partial with the folders that did not answer named.
  lock->release();
  auto later = ask_all(asks);
  const auto mount_of_hung = files_place(hung->path());
  EXPECT_GE(files->places.left_behind(mount_of_hung), limits.hung_per_mount);
  EXPECT_EQ(files->places.left_behind(files_place(tree.docs)), 0u);
  for (const auto& one : later[4]) {
    ASSERT_EQ(one.answer["ok"], true) << one.answer.dump();
    ASSERT_EQ(one.answer["results"].size(), 1u) << one.answer.dump();
    EXPECT_EQ(one.answer["results"][0]["path"], "report.txt");
    EXPECT_EQ(one.answer["results"][0]["by"], "content");
    EXPECT_EQ(one.answer["partial"], false);
    EXPECT_EQ(one.answer["stalled"], Json::array());
  }
  for (const auto& one : later[5]) EXPECT_EQ(one.answer["text"], "The quarterly ledger, as agreed.\n") << one.answer.dump();
  for (std::size_t i : {1u, 3u})
    for (const auto& one : later[i]) {
      ASSERT_EQ(one.answer["ok"], true) << asks[i].name << one.answer.dump();
      EXPECT_EQ(one.answer["partial"], true);
      EXPECT_EQ(one.answer["stalled"], Json::array({"f-shared", "f-server"})) << asks[i].name;
      std::vector<std::string> paths;
      for (const auto& r : one.answer["results"]) paths.push_back(r["path"]);
      std::ranges::sort(paths);
      EXPECT_EQ(paths, (std::vector<std::string>{"plain-report.txt", "report.txt"})) << asks[i].name;
    }
  for (const auto& one : later[2]) {
    ASSERT_EQ(one.answer["ok"], true) << one.answer.dump();
    EXPECT_EQ(one.answer["results"].size(), 1u);
    EXPECT_EQ(one.answer["partial"], true);
  }
  for (std::size_t i = 6; i < asks.size(); ++i)
    for (const auto& one : later[i]) EXPECT_EQ(one.answer.value("code", ""), "failed") << asks[i].name << one.answer.dump();

  watch.stop();
  EXPECT_EQ(watch.unran(), 0u);
  EXPECT_TRUE(watch.beat_ended());
  // Looked at directly rather than by late ticks, which a crowded machine makes too.
  expect_no_shared_thread_waits(watch);
}


// The healthy slow world: a chosen folder on a share whose every call answers after 2 to 6 s,
// with a 20 MB file served at about 1 MB/s. Each operation takes far longer than a fixed bound of
// a few seconds would allow, and each is answered in full, since the folder never stops answering.
// A file whose disk stops in its middle is read as far as it came, with `next` where the rest
// starts; a fetch, which answers for the whole file, fails.
TEST(SlowWorld, ASlowFolderIsReadAndFetchedInFull) {
  ASSERT_EQ(private_mounts, "");
  testing::FilesTree tree;
  testing::SlowMount slow(tree.home / "Slow", "slow but sure\n", {2s, 3s, 4s, 5s, 6s}, 1'000'000);
  ASSERT_EQ(slow.problem(), "");
  auto files = std::make_shared<FilesState>();
  files->record.path = tree.root / "data" / "mac-files-record.jsonl";
  tree.config.folders.push_back(Folder{"f-slow", slow.path().string(), "Slow"});
  publish_files_config(*files, tree.config);
  const RuntimeThreads threads = application_threads();
  Runtime runtime(threads.workers, threads.blocking);

  const std::vector<std::pair<FilesOp, Json>> asks = {
      {FilesOp::read, Json{{"folder", "f-slow"}, {"path", "notes.txt"}}},
      {FilesOp::info, Json{{"folder", "f-slow"}, {"path", "notes.txt"}}},
      {FilesOp::fetch, Json{{"folder", "f-slow"}, {"path", "big.bin"}}},
      {FilesOp::read, Json{{"folder", "f-slow"}, {"path", "halts.txt"}}},
      {FilesOp::fetch, Json{{"folder", "f-slow"}, {"path", "halts.txt"}}},
  };
  std::vector<std::future<Json>> answers;
  for (const auto& [op, request] : asks)
    answers.push_back(asio::co_spawn(
        runtime.executor(),
        [files, op, request]() -> asio::awaitable<Json> {
          Frames frames;
          co_await handle_files_request(op, request, "a1", files, frames);
          co_return frames.answer;
        },
        asio::use_future));
  for (auto& answer : answers) ASSERT_EQ(answer.wait_for(300s), std::future_status::ready);
  const Json read = answers[0].get(), info = answers[1].get(), fetched = answers[2].get();
  const Json halted = answers[3].get(), halted_fetch = answers[4].get();
  EXPECT_EQ(read.value("text", Json()), "slow but sure\n") << read.dump();
  EXPECT_EQ(info.value("size", Json()), 14) << info.dump();
  std::string big(testing::SlowMount::big_size, '\0');
  for (std::uint64_t i = 0; i < big.size(); ++i) big[i] = testing::big_byte(i);
  EXPECT_EQ(fetched.value("bytes", Json()), testing::SlowMount::big_size) << fetched.dump();
  EXPECT_EQ(fetched.value("sha256", Json()), sha256_hex(big));
  std::string came(testing::SlowMount::halts_at, '\0');
  for (std::uint64_t i = 0; i < came.size(); ++i) came[i] = testing::halts_byte(i);
  EXPECT_EQ(halted.value("text", Json()), came) << halted.value("error", Json());
  EXPECT_EQ(halted.value("next", Json()), testing::SlowMount::halts_at);
  EXPECT_EQ(halted.value("size", Json()), testing::SlowMount::halts_size);
  EXPECT_EQ(halted_fetch, files_error_answer(FilesCode::failed));

  // The status, polled every 5 s as the Files screen polls it: each check of the slow folder takes
  // longer than a poll waits for it, and once one came back the folder shows as it found it.
  std::vector<std::string> states;
  for (int poll = 0; poll < 8; ++poll) {
    auto status = asio::co_spawn(
        runtime.executor(),
        [files]() -> asio::awaitable<Json> {
          Frames frames;
          co_await handle_files_request(FilesOp::status, Json::object(), "a1", files, frames);
          co_return frames.answer;
        },
        asio::use_future);
    ASSERT_EQ(status.wait_for(60s), std::future_status::ready);
    const Json answer = status.get();
    for (const auto& folder : answer.value("folders", Json::array()))
      if (folder["id"] == "f-slow") states.push_back(folder["state"]);
    std::this_thread::sleep_for(5s);  // the screen's own pace
  }
  ASSERT_EQ(states.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(states.begin() + 4, states.end()), std::vector<std::string>(4, "ok"))
      << Json(states).dump();
  runtime.stop();
}

// Waits counted where they wait: a chosen folder holding a hung mount point that the assistant
// names in the other Unicode form, read 64 times at once, and 500 statuses at once with a chosen
// folder on a mount whose server is gone. The hung mounts never hold more than the cap, each
// answer comes, and the healthy folder beside them keeps reading.
TEST_F(HostileWorld, WaitsCountAgainstTheMountTheyWaitOnAndBurstsStayWithinTheCap) {
  lock->release();
  const fs::path accented = tree.home / "Accents";
  fs::create_directories(accented);
  testing::HungMount cafe(accented / "Caf\u00e9", testing::HungKind::hostile);
  ASSERT_EQ(cafe.problem(), "");
  tree.config.folders.push_back(Folder{"f-accents", accented.string(), "Accents"});
  publish_files_config(*files, tree.config);
  const std::string cafe_place = files_place(cafe.path()), dead_place = files_place(gone);
  const std::size_t cap = files->limits.hung_per_mount;

  auto ask = [&](FilesOp op, Json request) {
    return asio::co_spawn(
        runtime->executor(),
        [this, op, request]() -> asio::awaitable<Json> {
          Frames frames;
          co_await handle_files_request(op, request, "a1", files, frames);
          co_return frames.answer;
        },
        asio::use_future);
  };
  std::vector<std::future<Json>> hung_reads, statuses;
  for (int i = 0; i < 64; ++i) hung_reads.push_back(ask(FilesOp::read, at("f-accents", "Cafe\u0301/slow.txt")));
  for (int i = 0; i < 500; ++i) statuses.push_back(ask(FilesOp::status, Json::object()));
  for (auto& read : hung_reads) {
    ASSERT_EQ(read.wait_for(120s), std::future_status::ready);
    EXPECT_EQ(read.get().value("code", ""), "failed");
    EXPECT_LE(files->places.in_flight(cafe_place), cap);
  }
  for (auto& status : statuses) {
    ASSERT_EQ(status.wait_for(120s), std::future_status::ready);
    const Json answer = status.get();
    ASSERT_EQ(answer["folders"].size(), 4u) << answer.dump();
    EXPECT_EQ(answer["folders"][0]["state"], "ok");
    EXPECT_EQ(answer["folders"][2]["state"], "not_answering");
    EXPECT_LE(files->places.in_flight(dead_place), cap);
  }
  EXPECT_LE(files->places.left_behind(cafe_place), cap);
  EXPECT_LE(files->places.left_behind(dead_place), cap);
  EXPECT_EQ(files->places.left_behind(files_place(tree.docs)), 0u);
  for (int i = 0; i < 10; ++i) {
    auto read = ask(FilesOp::read, at(tree.folder_id(), "report.txt"));
    ASSERT_EQ(read.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(read.get().value("text", Json()), "The quarterly ledger, as agreed.\n");
  }
  cafe.end();
  EXPECT_TRUE(testing::eventually([&] { return files->places.in_flight(cafe_place) == 0; }, 30s));
}


// Asks one operation on the shared runtime, as the link would, and waits for its answer.
Json ask_files(Runtime& runtime, const std::shared_ptr<FilesState>& files, FilesOp op, Json request) {
  auto answer = asio::co_spawn(
      runtime.executor(),
      [files, op, request]() -> asio::awaitable<Json> {
        Frames frames;
        co_await handle_files_request(op, request, "a1", files, frames);
        co_return frames.answer;
      },
      asio::use_future);
  if (answer.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << "never answered";
    return Json();
  }
  return answer.get();
}

Json state_of(const Json& status, const std::string& id) {
  for (const auto& folder : status.value("folders", Json::array()))
    if (folder["id"] == id) return folder["state"];
  return Json();
}

// A chosen folder whose stored path runs through a link onto a mount whose server is gone: its
// checks and reads wait on that mount and count there, so once they filled its count the healthy
// folder on the home disk still reads and shows ok.
TEST_F(HostileWorld, AChosenFolderThroughALinkCountsOnTheMountItLeadsTo) {
  lock->release();
  files->limits.stall_wait = 2s;
  fs::create_directory_symlink(gone, tree.home / "Linked");
  tree.config.folders.push_back(Folder{"f-linked", (tree.home / "Linked" / "docs").string(), "docs"});
  publish_files_config(*files, tree.config);

  std::vector<std::future<Json>> reads;
  for (std::size_t i = 0; i < files->limits.hung_per_mount; ++i)
    reads.push_back(std::async(std::launch::async, [&] { return ask_files(*runtime, files, FilesOp::read, at("f-linked", "a.txt")); }));
  for (auto& read : reads) EXPECT_EQ(read.get().value("code", ""), "failed");
  EXPECT_EQ(files->places.left_behind(files_place(tree.docs)), 0u);

  for (int i = 0; i < 3; ++i) {
    const Json read = ask_files(*runtime, files, FilesOp::read, at(tree.folder_id(), "report.txt"));
    EXPECT_EQ(read.value("text", Json()), "The quarterly ledger, as agreed.\n") << read.dump();
  }
  const Json status = ask_files(*runtime, files, FilesOp::status, Json::object());
  EXPECT_EQ(state_of(status, tree.folder_id()), "ok") << status.dump();
  EXPECT_EQ(state_of(status, "f-linked"), "not_answering") << status.dump();
}

// Six copies of a document tree on one disk that answers each call after 20 ms, every copy far
// too large to be read within the walk's time: each copy gets its share of that time, and the
// word is found in every one.
TEST(PacedWorld, AContentSearchOverSixFoldersOnOneDiskFindsMatchesInEvery) {
  ASSERT_EQ(private_mounts, "");
  testing::FilesTree tree;
  testing::PacedMount disk(tree.home / "Disk", 20ms, 300, 1s);
  ASSERT_EQ(disk.problem(), "");
  tree.config.folders.clear();
  for (int k = 1; k <= testing::PacedMount::copies; ++k) {
    const std::string name = "copy" + std::to_string(k);
    tree.config.folders.push_back(Folder{"f-" + name, (disk.path() / name).string(), name});
  }
  OutsidePlaces places(FilesLimits{}.hung_per_mount);
  FilesLimits limits;
  // Room for a busy machine, where each call takes far longer than its 20 ms; reading one copy
  // takes longer still.
  limits.status_wait = 10s;
  limits.walk_wait = 20s;
  for (const char* kind : {"content", "any"}) {
    auto args = parse_search_args(Json{{"query", testing::paced_word}, {"kind", kind}, {"limit", 25}}, tree.config.folders, 25, 10);
    ASSERT_TRUE(args);
    auto answer = files_search_job(*args, limits, tree.config, no_index_search, places);
    ASSERT_TRUE(answer) << kind;
    std::set<std::string> found;
    for (const auto& result : answer->at("results")) {
      EXPECT_EQ(result["path"], "notes.txt") << result.dump();
      found.insert(result["folder"].get<std::string>());
    }
    EXPECT_EQ(found.size(), 6u) << kind << ": " << answer->dump();
    EXPECT_EQ(answer->at("partial"), true);
    EXPECT_EQ(answer->at("stalled"), Json::array()) << kind;
    EXPECT_TRUE(testing::eventually([&] { return places.in_flight(files_place(disk.path())) == 0; }, 30s));
  }
}

// A folder whose mount is full of hung work takes no more: its status says so instead of the ok
// an earlier check found, and the healthy folder beside it is still ok.
TEST(PacedWorld, AFolderWhoseMountIsFullOfHungWorkIsNotAnswering) {
  ASSERT_EQ(private_mounts, "");
  testing::FilesTree tree;
  tree.write("report.txt", "The quarterly ledger, as agreed.\n");
  testing::PacedMount disk(tree.home / "Disk", 0ms, 1, 0ms);
  ASSERT_EQ(disk.problem(), "");
  auto files = std::make_shared<FilesState>();
  files->record.path = tree.root / "data" / "mac-files-record.jsonl";
  files->limits.per_minute = 10000;
  files->limits.stall_wait = 2s;  // the hung reads are given up sooner
  tree.config.folders.push_back(Folder{"f-disk", disk.path().string(), "Disk"});
  publish_files_config(*files, tree.config);
  const RuntimeThreads threads = application_threads();
  Runtime runtime(threads.workers, threads.blocking);

  const Json before = ask_files(runtime, files, FilesOp::status, Json::object());
  EXPECT_EQ(state_of(before, "f-disk"), "ok") << before.dump();
  std::vector<std::future<Json>> reads;
  for (std::size_t i = 0; i < files->limits.hung_per_mount; ++i)
    reads.push_back(std::async(std::launch::async, [&] {
      return ask_files(runtime, files, FilesOp::read, Json{{"folder", "f-disk"}, {"path", "stuck.txt"}});
    }));
  for (auto& read : reads) EXPECT_EQ(read.get().value("code", ""), "failed");
  ASSERT_FALSE(files->places.has_room(files_place(disk.path())));

  for (int poll = 0; poll < 3; ++poll) {
    const Json after = ask_files(runtime, files, FilesOp::status, Json::object());
    EXPECT_EQ(state_of(after, "f-disk"), "not_answering") << after.dump();
    EXPECT_EQ(state_of(after, tree.folder_id()), "ok") << after.dump();
  }
  runtime.stop();
}

// A disk that answers a byte at a time: reads given up at their cap stop reading, so the mount's
// places come free and the mount's other files read again.
TEST(PacedWorld, ReadsGivenUpAtTheirCapStopReading) {
  ASSERT_EQ(private_mounts, "");
  testing::FilesTree tree;
  testing::PacedMount disk(tree.home / "Disk", 0ms, 1, 300ms);
  ASSERT_EQ(disk.problem(), "");
  auto files = std::make_shared<FilesState>();
  files->record.path = tree.root / "data" / "mac-files-record.jsonl";
  files->limits.per_minute = 10000;
  files->limits.stall_wait = 3s;    // each byte comes well within it: the read is alive
  files->limits.answer_most = 4s;  // and is given up at its cap
  tree.config.folders.push_back(Folder{"f-disk", disk.path().string(), "Disk"});
  publish_files_config(*files, tree.config);
  const RuntimeThreads threads = application_threads();
  Runtime runtime(threads.workers, threads.blocking);
  const std::string place = files_place(disk.path());

  std::vector<std::future<Json>> reads;
  for (std::size_t i = 0; i < files->limits.hung_per_mount; ++i)
    reads.push_back(std::async(std::launch::async, [&] {
      return ask_files(runtime, files, FilesOp::read, Json{{"folder", "f-disk"}, {"path", "trickle.txt"}});
    }));
  for (auto& read : reads) {
    const Json answer = read.get();
    // What came before the cap is answered, with where the rest starts.
    const std::string text = answer.value("text", "");
    EXPECT_FALSE(text.empty()) << answer.dump();
    for (std::size_t i = 0; i < text.size(); ++i) ASSERT_EQ(text[i], testing::trickle_byte(i));
    EXPECT_EQ(answer.value("next", Json()), text.size());
  }
  EXPECT_TRUE(testing::eventually([&] { return files->places.in_flight(place) == 0; }, 30s))
      << files->places.left_behind(place) << " given-up reads still reading";
  const Json notes = ask_files(runtime, files, FilesOp::read, Json{{"folder", "f-disk"}, {"path", "copy1/notes.txt"}});
  EXPECT_NE(notes.value("text", "").find(testing::paced_word), std::string::npos) << notes.dump();
  runtime.stop();
}

// The mounts are read once per change, and a path names a mount point in either Unicode form.
TEST(Mounts, TheTableIsReadOncePerChangeAndAPointIsNamedInEitherForm) {
  ASSERT_EQ(private_mounts, "");
  testing::TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path point = base / "Caf\u00e9";
  fs::create_directories(point);
  const auto before = current_mounts();
  EXPECT_EQ(current_mounts(), before) << "read again with nothing changed";
  ASSERT_EQ(::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m"), 0);
  const auto mounted = current_mounts();
  EXPECT_NE(mounted, before);
  const fs::path decomposed = base / "Cafe\u0301";
  EXPECT_EQ(mount_of(*mounted, decomposed / "notes.txt"), point.string());
  EXPECT_TRUE(is_mount_point(*mounted, decomposed));
  EXPECT_FALSE(is_mount_point(*mounted, decomposed / "notes.txt"));
  EXPECT_EQ(mount_of(*mounted, base / "Cafe" / "x"), mount_of(*mounted, base));
  ASSERT_EQ(::umount2(point.c_str(), MNT_DETACH), 0);
  EXPECT_EQ(mount_of(decomposed / "notes.txt"), mount_of(*mounted, base));
}

}  // namespace
}  // namespace vorn
