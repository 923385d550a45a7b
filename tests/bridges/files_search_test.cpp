#include "bridges/files_search.hpp"

#include "bridges/files_content.hpp"
#include "bridges/files_waits.hpp"
#include "files_fixture.hpp"
#include "support/locale.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include <sys/stat.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::FilesTree;

const FilesLimits limits;
const OutsidePlaces places{limits.hung_per_mount};

std::optional<SearchArgs> parse(Json request, const std::vector<Folder>& folders = {{"f1", "/x", "x"}}) {
  return parse_search_args(request, folders, 25, 10);
}

TEST(FilesSearch, TheRequestsFields) {
  for (Json bad : {Json{{"query", "a"}}, Json{{"query", std::string(201, 'a')}}, Json{{"query", "a b c d e f g h i"}},
                   Json{{"query", "re*port"}}, Json{{"query", "re?port"}}, Json{{"query", "re\\port"}},
                   Json{{"query", "re\"port"}}, Json{{"query", "re\tport"}}, Json{{"query", 12}}, Json::object(),
                   Json{{"query", "ab"}, {"kind", "Name"}}, Json{{"query", "ab"}, {"limit", 0}},
                   Json{{"query", "ab"}, {"limit", 26}}, Json{{"query", "ab"}, {"limit", 2.5}},
                   Json{{"query", "ab"}, {"limit", "5"}}, Json{{"query", "ab"}, {"folder", "f2"}},
                   Json{{"query", "ab"}, {"folder", 1}}}) {
    EXPECT_FALSE(parse(bad)) << bad.dump();
  }
  auto plain = parse(Json{{"query", "  ab  "}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->words, std::vector<std::string>{"ab"});
  EXPECT_EQ(plain->limit, 10u);
  EXPECT_EQ(plain->kind, SearchKind::any);
  auto full = parse(Json{{"query", "Tax ÉTÉ 2024"}, {"kind", "name"}, {"folder", "f1"}, {"limit", 25}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->words, (std::vector<std::string>{"tax", "été", "2024"}));
  EXPECT_EQ(full->folder, "f1");
  EXPECT_EQ(full->limit, 25u);
  EXPECT_EQ(parse(Json{{"query", std::string(200, 'a')}, {"kind", nullptr}, {"limit", nullptr}})->kind, SearchKind::any);
}

// An index that knows exactly the paths it is given, and says what it was asked.
struct IndexDouble {
  std::vector<std::string> paths;
  bool incomplete = false;
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  IndexAnswer operator()(const std::vector<fs::path>&, const std::vector<std::string>&, SearchKind, std::size_t,
                         std::chrono::milliseconds) const {
    ++*calls;
    return {paths, incomplete};
  }
};

Json search(const FilesConfig& config, Json request, const IndexRunner& index = no_index_search) {
  auto args = parse_search_args(request, config.folders, 25, 10);
  EXPECT_TRUE(args) << request.dump();
  auto answer = files_search_job(*args, limits, config, index, places);
  EXPECT_TRUE(answer);
  return answer ? *answer : Json();
}

std::vector<std::string> paths_of(const Json& answer) {
  std::vector<std::string> out;
  for (const auto& r : answer["results"]) out.push_back(r["path"]);
  return out;
}

TEST(FilesSearch, TheWalkFindsWhatTheIndexDidNotAndNeverShowsSecrets) {
  FilesTree tree;
  const fs::path other = tree.home / "Other";
  fs::create_directories(other);
  tree.config.folders.push_back(Folder{"f2", other.string(), "Other"});
  testing::write_file(other / "budget-indexed.txt", "x");
  testing::write_file(other / "budget-unindexed.txt", "x");
  tree.write("report/budget 2024.xlsx", "x");
  tree.write("budget passwords.txt", "x");
  tree.write(".git/budget", "x");
  tree.write("Budget.key/Data/budget.png", "x");
  tree.write("Budget.key/Index.zip", "x");

  testing::write_file(other / "budget passwords.txt", "x");
  IndexDouble index{{(other / "budget-indexed.txt").string(), (other / "budget passwords.txt").string(),
                     (tree.root / "elsewhere-budget.txt").string()}};
  auto answer = search(tree.config, Json{{"query", "BUDGET"}, {"kind", "name"}}, index);
  auto paths = paths_of(answer);
  std::ranges::sort(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"Budget.key", "budget-indexed.txt", "report/budget 2024.xlsx"}));
  EXPECT_EQ(answer["walked"], Json::array({"f0123456789"}));  // the index answered for Other
  EXPECT_EQ(answer["denied"], Json::array());
  EXPECT_EQ(answer["partial"], false);
  for (const auto& r : answer["results"]) {
    EXPECT_EQ(r["by"], r["folder"] == "f2" ? "index" : "name");
    if (r["path"] == "report/budget 2024.xlsx") {
      EXPECT_EQ(r["name"], "budget 2024.xlsx");
    }
  }

}

std::vector<std::string> sorted_paths_by(const Json& answer, const std::string& by) {
  std::vector<std::string> out;
  for (const auto& r : answer["results"])
    if (r["by"] == by) out.push_back(r["path"]);
  std::ranges::sort(out);
  return out;
}

TEST(FilesSearch, TheWalkLooksInsideTextFilesOnly) {
  FilesTree tree;
  const std::string words = "the Quarterly BUDGET review";
  tree.write("notes/meeting.txt", "Agenda\n" + words + "\n");
  tree.write("notes/café.md", "Lunch at the Cafe\u0301 with the quarterly budget");  // decomposed in the text
  tree.write("quarterly budget.txt", "nothing here");
  tree.write("image.bin", std::string("PNG\0\0", 5) + words);
  tree.write("latin1.txt", "r\xe9sum\xe9 " + words);
  tree.write("passwords.txt", words);
  tree.write(".hidden/notes.txt", words);
  tree.write("Deck.key/Index.txt", words);
  testing::write_file(tree.root / "outside.txt", words);
  fs::create_symlink(tree.root / "outside.txt", tree.docs / "linked.txt");
  fs::create_symlink(tree.docs / "notes", tree.docs / "linked-notes");

  auto content = search(tree.config, Json{{"query", "quarterly budget"}, {"kind", "content"}});
  EXPECT_EQ(sorted_paths_by(content, "content"), (std::vector<std::string>{"notes/café.md", "notes/meeting.txt"}));
  EXPECT_EQ(content["results"].size(), 2u);
  EXPECT_EQ(content["walked"], Json::array({tree.folder_id()}));
  EXPECT_EQ(content["partial"], false);

  auto any = search(tree.config, Json{{"query", "quarterly budget"}});
  EXPECT_EQ(sorted_paths_by(any, "name"), std::vector<std::string>{"quarterly budget.txt"});
  EXPECT_EQ(sorted_paths_by(any, "content"), (std::vector<std::string>{"notes/café.md", "notes/meeting.txt"}));
  EXPECT_EQ(any["results"].size(), 3u);
  EXPECT_EQ(search(tree.config, Json{{"query", "café"}, {"kind", "content"}})["results"].size(), 1u);
  EXPECT_EQ(search(tree.config, Json{{"query", "quarterly budget"}, {"kind", "name"}})["results"].size(), 1u);

  // A walk the entry budget stops says so.
  FilesLimits small = limits;
  small.walk_entries = 2;
  auto args = parse_search_args(Json{{"query", "quarterly budget"}, {"kind", "content"}}, tree.config.folders, 25, 10);
  EXPECT_EQ(files_search_job(*args, small, tree.config, no_index_search, places)->at("partial"), true);
}

TEST(FilesSearch, NamesAreComparedInOneUnicodeSpelling) {
  FilesTree tree;
  tree.write("Cafe\u0301 menu.txt", "x");  // decomposed, as files copied from other systems often are
  auto answer = search(tree.config, Json{{"query", "CAFÉ"}, {"kind", "name"}});
  EXPECT_EQ(paths_of(answer), std::vector<std::string>{"Cafe\u0301 menu.txt"});
}

TEST(FilesSearch, TheApplicationsOwnFoldersAreNeverWalked) {
  FilesTree tree;
  tree.write("appdata/vorn/record.txt", "budget");
  tree.write("budget.txt", "x");
  tree.config.own_folders = {tree.docs / "appdata" / "vorn"};
  EXPECT_EQ(paths_of(search(tree.config, Json{{"query", "budget"}})), std::vector<std::string>{"budget.txt"});
}

TEST(FilesSearch, LimitsDepthAndTheNewestFirst) {
  FilesTree tree;
  for (int i = 0; i < 27; ++i) tree.touch_at("notes-" + std::to_string(i) + ".txt", 1'700'000'000 + i * 60);
  auto answer = search(tree.config, Json{{"query", "notes"}, {"limit", 25}});
  ASSERT_EQ(answer["results"].size(), 25u);
  EXPECT_EQ(answer["results"][0]["path"], "notes-26.txt");
  EXPECT_EQ(answer["results"][24]["path"], "notes-2.txt");
  EXPECT_EQ(answer["results"][0]["modified"], 1'700'000'000 + 26 * 60);
  EXPECT_EQ(answer["more"], true);
  EXPECT_EQ(answer["partial"], false);

  std::string deep;
  for (int i = 0; i < 13; ++i) deep += "d" + std::to_string(i) + "/";
  tree.write(deep + "notes-deep.txt", "x");
  auto deeper = search(tree.config, Json{{"query", "notes-2"}});
  EXPECT_EQ(deeper["partial"], true);  // the tree goes further than the walk may
  EXPECT_EQ(paths_of(deeper), (std::vector<std::string>{"notes-26.txt", "notes-25.txt", "notes-24.txt", "notes-23.txt",
                                                        "notes-22.txt", "notes-21.txt", "notes-20.txt", "notes-2.txt"}));
}

int refuse_other(const char* name);
std::string refused_folder;
int refuse_other(const char* name) { return refused_folder == name ? EPERM : 0; }

TEST(FilesSearch, FoldersTheSystemRefuses) {
  FilesTree tree;
  const fs::path other = tree.home / "Other";
  fs::create_directories(other);
  tree.write("plan.txt", "x");
  tree.config.folders.push_back(Folder{"f2", other.string(), "Other"});
  refused_folder = other.string();
  set_open_fault(refuse_other);
  auto answer = search(tree.config, Json{{"query", "plan"}});
  EXPECT_EQ(answer["denied"], Json::array({"f2"}));
  EXPECT_EQ(paths_of(answer), std::vector<std::string>{"plan.txt"});
  auto args = parse_search_args(Json{{"query", "plan"}, {"folder", "f2"}}, tree.config.folders, 25, 10);
  EXPECT_EQ(files_search_job(*args, limits, tree.config, no_index_search, places).error(), FilesCode::permission);
  set_open_fault(nullptr);
  fs::remove(other);
  EXPECT_EQ(files_search_job(*args, limits, tree.config, no_index_search, places).error(), FilesCode::folder_gone);
}

// The same answers whatever the person's language: a Turkish locale once lowered the capital I's
// of names and texts to dotless ones.
TEST(FilesSearch, NamesAndTextsAreFoundAlikeInEveryLocale) {
  FilesTree tree;
  tree.write("INVOICE-2024.txt", "x");
  tree.write("notes.txt", "Please see the INVOICE attached.");
  tree.write("CAFÉ-nfc.txt", "x");
  tree.write("greek.txt", "ΣΤΗΝ ΟΔΌΣ ΤΟΥ ΣΤΑΘΜΟΥ");  // capitals, final sigma in the query
  tree.write("istanbul.md", "Trip to İSTANBUL, notes");
  tree.write("repeats.txt", "ZEBRA crossing aaaB");  // words at either end, and a near miss before one
  struct Case {
    const char* query;
    const char* kind;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"invoice", "any", {"INVOICE-2024.txt", "notes.txt"}},
      {"INVOICE", "content", {"notes.txt"}},
      {"café", "name", {"CAFÉ-nfc.txt"}},
      {"οδός", "content", {"greek.txt"}},
      {"istanbul", "content", {"istanbul.md"}},
      {"zebra aab", "content", {"repeats.txt"}},
      {"aaab crossingz", "content", {}},
  };
  testing::in_each_locale([&] {
    for (const auto& c : cases) {
      auto paths = paths_of(search(tree.config, Json{{"query", c.query}, {"kind", c.kind}}));
      std::ranges::sort(paths);
      EXPECT_EQ(paths, c.paths) << c.query;
    }
  });
}

TEST(FilesSearch, ContentsPastTheBytesLookedAtMakeTheSearchPartialAndReadingLeavesAccessTimes) {
  FilesTree tree;
  tree.write("long.txt", std::string(300 * 1024, 'a') + " ledger");
  tree.write("short.txt", "the ledger");
  const timespec old_times[2] = {{1'000'000, 0}, {UTIME_OMIT, 0}};  // older than the change: a read would renew it
  ::utimensat(AT_FDCWD, (tree.docs / "short.txt").c_str(), old_times, 0);

  auto bounded = search(tree.config, Json{{"query", "ledger"}, {"kind", "content"}});
  EXPECT_EQ(paths_of(bounded), std::vector<std::string>{"short.txt"});
  EXPECT_EQ(bounded["partial"], true);
  struct stat st{};
  ASSERT_EQ(::stat((tree.docs / "short.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1'000'000);

  FilesLimits whole = limits;
  whole.content_bytes = 1024 * 1024;
  auto args = parse_search_args(Json{{"query", "ledger"}, {"kind", "content"}}, tree.config.folders, 25, 10);
  auto unbounded = files_search_job(*args, whole, tree.config, no_index_search, places);
  auto paths = paths_of(*unbounded);
  std::ranges::sort(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"long.txt", "short.txt"}));
  EXPECT_EQ(unbounded->at("partial"), false);
}

// A file is read a piece at a time (4 KiB, then 128 KiB) and only until every word was seen: a
// word, a character or an accent cut by a piece's edge counts as if read whole, and a long file
// whose first bytes hold every word leaves the search whole.
TEST(FilesSearch, WhatAPiecesEdgeCutsIsFoundWhole) {
  FilesTree tree;
  constexpr std::size_t first_edge = 4096, second_edge = 4096 + 128 * 1024;
  auto at = [](std::size_t offset, const std::string& text) { return std::string(offset, '.') + text; };
  tree.write("first.txt", at(first_edge - 3, "ledger"));
  tree.write("second.txt", at(second_edge - 2, "LEDGER"));
  tree.write("apart.txt", "zebra " + at(second_edge - 3, "walrus"));
  tree.write("accent.txt", at(first_edge - 4, "Cafe\u0301"));  // the accent begins the next piece
  tree.write("letter.txt", at(first_edge - 1, "ÉTÉ"));         // the first "É" cut in two
  tree.write("long.txt", "ledger walrus " + std::string(300 * 1024, 'a'));
  struct Case {
    const char* query;
    std::vector<std::string> paths;
    bool partial;  // only long.txt is longer than the bytes looked at
  };
  const Case cases[] = {
      {"ledger", {"first.txt", "long.txt", "second.txt"}, false},
      {"zebra walrus", {"apart.txt"}, true},
      {"café", {"accent.txt"}, true},
      {"cafe", {}, true},  // the accent joins the "e" though it was read later
      {"été", {"letter.txt"}, true},
  };
  for (const auto& c : cases) {
    auto answer = search(tree.config, Json{{"query", c.query}, {"kind", "content"}});
    auto paths = paths_of(answer);
    std::ranges::sort(paths);
    EXPECT_EQ(paths, c.paths) << c.query;
    EXPECT_EQ(answer["partial"], c.partial) << c.query;
  }
}

// Thousands of files, a few of them holding the words: with a bound no machine reaches, every one
// is found by what it holds, and nothing else is.
TEST(FilesSearch, AContentSearchOfThousandsOfFilesFindsEveryOneThatHoldsTheWords) {
  FilesTree tree;
  std::vector<std::string> holding;
  for (int i = 0; i < 2000; ++i) {
    const std::string rel = "d" + std::to_string(i % 20) + "/n" + std::to_string(i / 20) + "/f" + std::to_string(i) + ".txt";
    const bool holds = i % 100 == 7;
    tree.write(rel, holds ? "minutes of the quarterly ledger meeting" : "minutes of the quarterly meeting");
    if (holds) holding.push_back(rel);
  }
  FilesLimits patient = limits;
  patient.walk_wait = std::chrono::minutes(2);
  auto args = parse_search_args(Json{{"query", "ledger quarterly"}, {"kind", "content"}}, tree.config.folders, 25, 10);
  args->limit = 1000;
  auto answer = files_search_job(*args, patient, tree.config, no_index_search, places);
  ASSERT_TRUE(answer);
  auto paths = paths_of(*answer);
  std::ranges::sort(paths);
  std::ranges::sort(holding);
  EXPECT_EQ(paths, holding);
  EXPECT_EQ(answer->at("partial"), false);
  EXPECT_EQ(answer->at("stalled"), Json::array());
}

// A read that hangs, as on a stalled network or FUSE mount: it waits here until released.
std::atomic<bool> reads_released{false};
std::atomic<bool> read_stalled{false};
std::atomic<std::thread::id> reading_thread;
void stall_read(const std::string&) {
  reading_thread = std::this_thread::get_id();
  read_stalled = true;
  while (!reads_released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(FilesSearch, AHungReadHoldsNeitherTheSearchPastItsBoundNorLaterFoldersNames) {
  FilesTree tree;
  for (int i = 0; i < 200; ++i) tree.write("mail-" + std::to_string(i) + ".txt", "Dear all, the quarterly numbers");
  const fs::path work = tree.home / "Work";
  fs::create_directories(work);
  testing::write_file(work / "report-2024.txt", "x");
  tree.config.folders.push_back(Folder{"f2", work.string(), "Work"});

  reads_released = false;
  set_content_read_hook(stall_read);
  auto args = parse_search_args(Json{{"query", "report"}}, tree.config.folders, 25, 10);
  auto answer = files_search_job(*args, limits, tree.config, no_index_search, places);
  // Answered while the read still hangs, on the folder's worker, which is left behind.
  EXPECT_TRUE(read_stalled);
  EXPECT_NE(reading_thread.load(), std::this_thread::get_id());
  ASSERT_TRUE(answer);
  EXPECT_EQ(paths_of(*answer), std::vector<std::string>{"report-2024.txt"});
  EXPECT_EQ(answer->at("partial"), true);
  EXPECT_EQ(answer->at("walked"), Json::array({tree.folder_id(), "f2"}));
  EXPECT_EQ(answer->at("stalled"), Json::array({tree.folder_id()}));
  EXPECT_EQ(places.left_behind(files_place(tree.docs)), 1u);

  reads_released = true;
  set_content_read_hook(nullptr);
  while (places.left_behind(files_place(tree.docs)) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The files under `folder` that hold `word` in any letter case, as grep finds them.
std::vector<std::string> grep_finds(const fs::path& folder, const std::string& word) {
  std::vector<std::string> found;
  if (FILE* pipe = ::popen(("grep -rli '" + word + "' '" + folder.string() + "'").c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
      std::string path = line;
      if (!path.empty() && path.back() == '\n') path.pop_back();
      found.push_back(fs::relative(path, folder).string());
    }
    ::pclose(pipe);
  }
  return found;
}

// The large folder's first read waits until every small folder's file was read and more than half
// the walk's time has gone: time the small folders left is the large folder's to use.
std::atomic<int> small_files_read{0};
std::atomic<int> small_files{0};
std::atomic<bool> large_held{false};
std::chrono::steady_clock::duration large_hold{};
void hold_the_large_folder(const std::string& rel) {
  if (rel.starts_with("small-")) {
    ++small_files_read;
    return;
  }
  if (large_held.exchange(true)) return;
  const auto until = std::chrono::steady_clock::now() + large_hold;
  while (small_files_read < small_files || std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A large folder beside small ones on one disk, held up past half the walk's time while the small
// ones are searched in a moment: it still finds every file grep finds, as it does alone.
TEST(FilesSearch, ALargeFolderBesideSmallOnesOnOneDiskFindsWhatItFindsAlone) {
  FilesLimits roomy = limits;
  roomy.walk_wait = std::chrono::seconds(6);
  large_hold = roomy.walk_wait * 11 / 20;
  for (int small : {0, 1, 3, 5, 7, 19}) {
    FilesTree tree;
    for (int i = 0; i < 40; ++i)
      tree.write("part-" + std::to_string(i % 4) + "/large-" + std::to_string(i) + ".txt",
                 i % 4 == 1 ? "minutes of the Ledger review" : "minutes of the review");
    for (int k = 0; k < small; ++k) {
      const fs::path folder = tree.home / ("Small" + std::to_string(k));
      for (int j = 0; j < 3; ++j)
        testing::write_file(folder / ("small-" + std::to_string(j) + ".txt"), j == 0 ? "a ledger line" : "a line");
      tree.config.folders.push_back(Folder{"f-small-" + std::to_string(k), folder.string(), "Small"});
    }
    std::set<std::string> expected;
    for (const auto& folder : tree.config.folders)
      for (const auto& rel : grep_finds(folder.path, "ledger")) expected.insert(folder.id + ":" + rel);
    ASSERT_EQ(expected.size(), 10u + small);

    small_files_read = 0;
    small_files = 3 * small;
    large_held = false;
    set_content_read_hook(hold_the_large_folder);
    auto args = parse_search_args(Json{{"query", "ledger"}, {"kind", "content"}}, tree.config.folders, 25, 10);
    args->limit = 1000;
    auto answer = files_search_job(*args, roomy, tree.config, no_index_search, places);
    set_content_read_hook(nullptr);
    ASSERT_TRUE(answer);
    std::set<std::string> found;
    for (const auto& result : answer->at("results"))
      found.insert(result["folder"].get<std::string>() + ":" + result["path"].get<std::string>());
    EXPECT_EQ(found, expected) << small << " small folders";
    EXPECT_EQ(answer->at("partial"), false) << small << " small folders";
    EXPECT_EQ(answer->at("stalled"), Json::array()) << small << " small folders";
  }
}

// The large folder's first read is held past its first share of the walk's time, and every small
// folder's reads wait until then: the large folder is cut at its share while the small ones still
// wait for their turn (a place that runs two works at once takes one folder at a time).
std::atomic<bool> share_passed{false};
std::chrono::steady_clock::duration first_share{};
// Held: the first read of the folder whose files are named "held-", past its share; then the reads
// of the folders after it ("after-"), until that share has passed. Folders before it go freely.
void hold_one_folder_past_its_share(const std::string& rel) {
  const std::string name = fs::path(rel).filename();
  if (name.starts_with("after-")) {
    while (!share_passed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return;
  }
  if (!name.starts_with("held-") || large_held.exchange(true)) return;
  std::this_thread::sleep_for(first_share + std::chrono::milliseconds(1));
  share_passed = true;
}

// What grep finds of "ledger" in each folder, as folder:path.
std::set<std::string> grep_expected(const std::vector<Folder>& folders) {
  std::set<std::string> expected;
  for (const auto& folder : folders)
    for (const auto& rel : grep_finds(folder.path, "ledger")) expected.insert(folder.id + ":" + rel);
  return expected;
}

// A content search for "ledger", one folder at a time, with the folder of "held-" files held past
// `share`: its answer and what it found, as folder:path.
struct HeldSearch {
  Json answer;
  std::set<std::string> found;
};
std::optional<HeldSearch> search_holding_one(const FilesConfig& config, const FilesLimits& roomy,
                                             std::chrono::steady_clock::duration share) {
  const OutsidePlaces one_folder_at_a_time{2};
  first_share = share;
  large_held = false;
  share_passed = false;
  set_content_read_hook(hold_one_folder_past_its_share);
  auto args = parse_search_args(Json{{"query", "ledger"}, {"kind", "content"}}, config.folders, 25, 10);
  args->limit = 1000;
  auto answer = files_search_job(*args, roomy, config, no_index_search, one_folder_at_a_time);
  set_content_read_hook(nullptr);
  if (!answer) return std::nullopt;
  HeldSearch search{*answer, {}};
  for (const auto& result : answer->at("results"))
    search.found.insert(result["folder"].get<std::string>() + ":" + result["path"].get<std::string>());
  return search;
}

// A large folder (6,000 files, 150 holding the word) beside 3, 7 and 11 small folders of 400 files
// on one disk, cut at its first share while they wait: it is taken up again once they had their
// turn and finds every file grep finds, as it does alone. The walk's time only catches a hang.
TEST(FilesSearch, ALargeFolderCutAtItsShareIsTakenUpAgainWhenTheOthersHadTheirTurn) {
  FilesLimits roomy = limits;
  roomy.walk_wait = std::chrono::seconds(10);
  FilesTree tree;
  for (int i = 0; i < 6'000; ++i)
    tree.write("part-" + std::to_string(i % 20) + "/held-" + std::to_string(i) + ".txt",
               i % 40 == 0 ? "minutes of the Ledger review" : "minutes of the review");
  std::vector<Folder> small_folders;
  for (int k = 0; k < 11; ++k) {
    const fs::path folder = tree.home / ("Small" + std::to_string(k));
    for (int j = 0; j < 400; ++j)
      testing::write_file(folder / ("after-" + std::to_string(j) + ".txt"), j % 80 == 0 ? "a ledger line" : "a line");
    small_folders.push_back(Folder{"f-small-" + std::to_string(k), folder.string(), "Small"});
  }
  const Folder large = tree.config.folders.front();
  for (std::size_t small : {3u, 7u, 11u}) {
    tree.config.folders.assign(1, large);
    tree.config.folders.insert(tree.config.folders.end(), small_folders.begin(), small_folders.begin() + small);
    const auto expected = grep_expected(tree.config.folders);
    ASSERT_EQ(expected.size(), 150u + 5 * small);

    // One folder at a time: the large folder's turn is the first of 1 + small.
    auto search = search_holding_one(tree.config, roomy, roomy.walk_wait / (1 + small));
    ASSERT_TRUE(search);
    EXPECT_EQ(search->found.size(), expected.size()) << small << " small folders";
    EXPECT_EQ(search->found, expected) << small << " small folders";
    EXPECT_EQ(search->answer.at("partial"), false) << small << " small folders";
  }
}

// Layouts nobody listed: a random number of folders of random sizes on one disk, one of them at a
// random place in the line cut at its share while those behind it wait. Every search finds what
// grep finds, whole.
TEST(FilesSearch, AnyLineOfFoldersOneCutAtItsShareFindsWhatGrepFinds) {
  FilesLimits roomy = limits;
  roomy.walk_wait = std::chrono::seconds(10);
  std::mt19937 random(1217);
  for (int round = 0; round < 3; ++round) {
    FilesTree tree;
    tree.config.folders.clear();
    const std::size_t count = std::uniform_int_distribution<std::size_t>(3, 8)(random);
    const std::size_t held = std::uniform_int_distribution<std::size_t>(0, count - 2)(random);
    for (std::size_t k = 0; k < count; ++k) {
      const fs::path folder = tree.home / ("Folder" + std::to_string(k));
      const char* kind = k < held ? "before-" : k == held ? "held-" : "after-";
      const int files = std::uniform_int_distribution<int>(k == held ? 1'000 : 20, k == held ? 3'000 : 400)(random);
      for (int j = 0; j < files; ++j)
        testing::write_file(folder / ("part-" + std::to_string(j % 7)) / (kind + std::to_string(j) + ".txt"),
                            j % 37 == 0 ? "a Ledger line" : "a line");
      tree.config.folders.push_back(Folder{"f-" + std::to_string(k), folder.string(), "Folder"});
    }
    const auto expected = grep_expected(tree.config.folders);
    ASSERT_LE(expected.size(), 400u);  // below the walk's cap of matches

    // One folder at a time: the held folder's turn is the first of those left, itself included.
    auto search = search_holding_one(tree.config, roomy, roomy.walk_wait / (count - held));
    ASSERT_TRUE(search);
    const std::string layout = "folder " + std::to_string(held + 1) + " of " + std::to_string(count) + " held";
    EXPECT_EQ(search->found, expected) << layout;
    EXPECT_EQ(search->answer.at("partial"), false) << layout;
  }
}

}  // namespace
}  // namespace vorn
