// A save is one step: a crash at any call, a disk that fails, or anyone reading meanwhile finds the
// old text or the new, whole; and files that a replacement would change in other ways (other names,
// another owner, no right to write them, a link, another program writing) come out as their owner
// expects.
#include "workspace/file_commands.hpp"

#include "core/encoding.hpp"
#include "saved_files.hpp"
#include "support/fixtures.hpp"
#include "support/slow_mount.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Identity;
using testing::identity_of;
using testing::lines;
using testing::private_mounts;
using testing::TempDir;

// The names in a folder beside `kept`: what a save left behind.
std::vector<std::string> leftovers(const fs::path& folder, const std::vector<std::string>& kept) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (std::ranges::find(kept, name) == kept.end()) left.push_back(name);
  }
  return left;
}

// `save` run in a child process, which the disk may end; how the child ended.
template <typename Save>
int in_child(Save save) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(save() ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// A save of 200,000 bytes over 100,000 on a share takes a create, a mode, four writes of 64 KiB, a
// flush, the rename and the folder's flush. The saving process is killed at each of those calls in
// turn: the file afterwards holds the old text or the new, whole, and only the calls after the
// rename find the new one.
TEST(OneStepSave, AProcessKilledAtAnyCallOfItsSaveLeavesTheOldTextOrTheNew) {
  if (!private_mounts.empty()) GTEST_SKIP() << "a FUSE share of its own needs a mount namespace: " << private_mounts;
  TempDir dir;
  const std::string old = lines(100'000, 'a'), next = lines(200'000, 'b');
  std::vector<std::string> found;
  for (std::size_t call = 1;; ++call) {
    testing::SlowMount share(dir / ("share-" + std::to_string(call)), old, {0ms}, 1'000'000, testing::SlowWrites{.end_at = call});
    ASSERT_EQ(share.problem(), "");
    const int ended = in_child([&] { return write_file_text(share.path(), "notes.txt", next, sha256_hex(old)).has_value(); });
    const std::string now = testing::read_file(share.path() / "notes.txt");
    ASSERT_TRUE(now == old || now == next) << "killed at call " << call << ": " << now.size() << " bytes";
    found.push_back(now == old ? "old" : "new");
    if (WIFEXITED(ended)) {
      EXPECT_EQ(WEXITSTATUS(ended), 0) << call;
      EXPECT_EQ(found.back(), "new");
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGKILL) << call;
  }
  // The calls up to the rename (at least the create and the four writes) leave the old text, every
  // one after it the new.
  const auto first_new = std::ranges::find(found, "new") - found.begin();
  EXPECT_GE(first_new, 5);
  EXPECT_EQ(std::count(found.begin() + first_new, found.end(), "old"), 0);
}

// A disk that fails every write from the third: the answer says the file is as it was, and it is,
// with nothing left beside it.
TEST(OneStepSave, ADiskThatFailsPartWayLeavesTheFileAsItWasAndNoTemporary) {
  if (!private_mounts.empty()) GTEST_SKIP() << "a FUSE share of its own needs a mount namespace: " << private_mounts;
  TempDir dir;
  const std::string old = lines(100'000, 'a');
  testing::SlowMount share(dir / "share", old, {0ms}, 1'000'000, testing::SlowWrites{.fail_from = 3});
  ASSERT_EQ(share.problem(), "");
  auto saved = write_file_text(share.path(), "notes.txt", lines(300'000, 'b'), sha256_hex(old));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Input/output error (os error 5); the file is as it was");
  EXPECT_EQ(testing::read_file(share.path() / "notes.txt"), old);
  EXPECT_EQ(leftovers(share.path(), {"notes.txt", "big.bin", "halts.txt", "sub"}), std::vector<std::string>{});
}

// A watcher reading the file over and over, as an editor's reload or a dev server does, beside 150
// saves of two texts of different sizes: every reading is one of the two texts, whole; and a
// program that maps the file is never cut short.
TEST(OneStepSave, AReaderNeverSeesAMixACutOrAnEmptyFile) {
  TempDir dir;
  const std::string longer = lines(306'000, 'a'), shorter = lines(198'000, 'b');
  testing::write_file(dir / "page.html", longer);
  std::atomic<bool> saving{true};
  std::atomic<int> readings{0}, mixed{0};
  std::thread reader([&] {
    while (saving || readings == 0) {
      const std::string seen = testing::read_file(dir / "page.html");
      if (seen != longer && seen != shorter) ++mixed;
      ++readings;
    }
  });
  for (int i = 0; i < 150; ++i) {
    const std::string& from = i % 2 == 0 ? longer : shorter;
    const std::string& to = i % 2 == 0 ? shorter : longer;
    auto saved = write_file_text(dir.path(), "page.html", to, sha256_hex(from));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->hash, sha256_hex(to));
  }
  saving = false;
  reader.join();
  EXPECT_EQ(mixed, 0) << "of " << readings << " readings";

  // A program that maps the file keeps the text it mapped, whole, past a shorter save (no SIGBUS).
  const int fd = ::open((dir / "page.html").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapped = ::mmap(nullptr, longer.size(), PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  ASSERT_TRUE(write_file_text(dir.path(), "page.html", shorter, sha256_hex(longer)));
  EXPECT_EQ(std::string_view(static_cast<const char*>(mapped), longer.size()), longer);
  ::munmap(mapped, longer.size());
}

// A file with a second name: a replacement would part the two, so it is saved in place, unasked,
// and both names show the new text. A link to a file is saved beside its target and stays a link.
// Mode and owner are kept.
TEST(OneStepSave, LinksAndHardLinksComeOutAsTheirOwnerExpects) {
  TempDir dir;
  const std::string old = "first draft\n";
  testing::write_file(dir / "notes.txt", old);
  ::chmod((dir / "notes.txt").c_str(), 0640);
  fs::create_hard_link(dir / "notes.txt", dir / "notes-too.txt");
  const Identity before = identity_of(dir / "notes.txt");

  auto saved = write_file_text(dir.path(), "notes.txt", "second\n", sha256_hex(old));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(testing::read_file(dir / "notes-too.txt"), "second\n");
  EXPECT_EQ(identity_of(dir / "notes.txt"), before);

  testing::write_file(dir / "docs" / "plan.txt", old);
  ::chmod((dir / "docs" / "plan.txt").c_str(), 0604);
  fs::create_symlink("docs/plan.txt", dir / "plan-link.txt");
  saved = write_file_text(dir.path(), "plan-link.txt", "second\n", sha256_hex(old));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->path, "docs/plan.txt");
  EXPECT_TRUE(fs::is_symlink(dir / "plan-link.txt"));
  EXPECT_EQ(testing::read_file(dir / "docs" / "plan.txt"), "second\n");
  EXPECT_EQ(identity_of(dir / "docs" / "plan.txt").mode, S_IFREG | 0604);
  EXPECT_EQ(leftovers(dir / "docs", {"plan.txt"}), std::vector<std::string>{});
}

// As a person other than root, in a folder anyone may write: a read-only file is refused, neither
// replaced nor written; a file of another user that the person may write is saved in place, as is
// a file anyone may write in a folder nobody may add to. Run in a child that gives up root.
TEST(OneStepSave, AFileTheSaverMayNotWriteOrGiveBackIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking another user's part needs root";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  const uid_t person = 65534, other = 4321;
  const std::string old = "first draft\n";
  testing::write_file(shared / "read-only.txt", old);
  ::chmod((shared / "read-only.txt").c_str(), 0444);
  ASSERT_EQ(::chown((shared / "read-only.txt").c_str(), person, person), 0);
  const fs::path closed = dir / "closed";
  testing::write_file(closed / "open.txt", old);
  ASSERT_EQ(::chown((closed / "open.txt").c_str(), person, person), 0);
  ::chmod(closed.c_str(), 0555);
  testing::write_file(shared / "theirs.txt", old);
  ::chmod((shared / "theirs.txt").c_str(), 0666);
  ASSERT_EQ(::chown((shared / "theirs.txt").c_str(), other, other), 0);

  const struct {
    fs::path folder;
    const char* file;
    std::string answer;  // empty: saved
    std::string text;
  } cases[] = {
      {shared, "read-only.txt", "Permission denied (os error 13); the file is as it was", old},
      {shared, "theirs.txt", "", "second\n"},
      {closed, "open.txt", "", "second\n"},
  };
  for (const auto& c : cases) {
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    in_child([&] {
      ::close(answer[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(person) != 0 || ::setuid(person) != 0) return false;
      auto saved = write_file_text(c.folder, c.file, "second\n", sha256_hex(old));
      const std::string said = saved ? "" : saved.error();
      return ::write(answer[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    });
    ::close(answer[1]);
    EXPECT_EQ(testing::read_all(answer[0]), c.answer) << c.file;
    ::close(answer[0]);
    EXPECT_EQ(testing::read_file(c.folder / c.file), c.text) << c.file;
  }
  EXPECT_EQ(identity_of(shared / "theirs.txt").owner, other);
}

// Another program holds the file open for appending. What it appended before the save began is
// kept: the save is refused as changed on disk, with nothing written.
TEST(OneStepSave, AFileAnotherProgramAppendsToIsNeverAnsweredOkOverAMix) {
  TempDir dir;
  const std::string old = lines(20'000, 'a');
  testing::write_file(dir / "log.txt", old);
  const int appender = ::open((dir / "log.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(appender, 0);
  const std::string more = "appended while the save was under way\n";

  auto saved = write_file_text(dir.path(), "log.txt", "cleared\n", sha256_hex(old), SaveHow::by_the_file,
                               [&] { return ::write(appender, more.data(), more.size()) == static_cast<ssize_t>(more.size()); });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), changed_on_disk);
  EXPECT_EQ(testing::read_file(dir / "log.txt"), old + more);
  EXPECT_EQ(leftovers(dir.path(), {"log.txt"}), std::vector<std::string>{});
  ::close(appender);
}

std::string git(const fs::path& repo, const std::string& args) {
  const std::string command = "git -C '" + repo.string() + "' " + args + " 2>&1";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, got);
    ::pclose(pipe);
  }
  return out;
}

// In a git repository, a saved file shows as changed, and saved back to what was committed, as clean.
TEST(OneStepSave, AFileInAGitRepositoryShowsAsChangedAndThenAsCleanAgain) {
  TempDir dir;
  const std::string committed = "committed\n";
  testing::write_file(dir / "src" / "main.txt", committed);
  git(dir.path(), "init -q");
  git(dir.path(), "add .");
  git(dir.path(), "-c user.name=t -c user.email=t@example.test commit -qm first");
  ASSERT_EQ(git(dir.path(), "status --porcelain"), "");

  ASSERT_TRUE(write_file_text(dir.path(), "src/main.txt", "changed\n", sha256_hex(committed)));
  EXPECT_EQ(git(dir.path(), "status --porcelain"), " M src/main.txt\n");
  ASSERT_TRUE(write_file_text(dir.path(), "src/main.txt", committed, sha256_hex("changed\n")));
  EXPECT_EQ(git(dir.path(), "status --porcelain"), "");
}

// Every extended attribute of a file, its ACL among them, by name.
std::map<std::string, std::string> attributes_of(const fs::path& path) {
  std::map<std::string, std::string> found;
  char names[4096];
  const ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t got = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
    found[names + at] = got < 0 ? "(unreadable)" : std::string(value, static_cast<std::size_t>(got));
  }
  return found;
}

constexpr uid_t a_person = 65534;

// The answer of one save, made as `a_person` in a child that gave up root when `as_person`: empty
// when it was saved.
std::string save_answer(const fs::path& folder, const std::string& relative, const std::string& text, const std::string& base,
                        bool as_person) {
  if (!as_person) {
    auto saved = write_file_text(folder, relative, text, base);
    return saved ? "" : saved.error();
  }
  int answer[2];
  if (::pipe(answer) != 0) return "no pipe";
  in_child([&] {
    ::close(answer[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(a_person) != 0 || ::setuid(a_person) != 0) return false;
    auto saved = write_file_text(folder, relative, text, base);
    const std::string said = saved ? "" : saved.error();
    return ::write(answer[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
  });
  ::close(answer[1]);
  std::string said = testing::read_all(answer[0]);
  ::close(answer[0]);
  return said;
}

// Another process holding a file open for appending, as a logger does: it writes its line when told.
class Appender {
 public:
  explicit Appender(const fs::path& file) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      char byte = 0;
      if (fd < 0 || ::write(ready[1], "r", 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(1);
      ::_exit(::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char byte = 0;
    ready_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~Appender() {
    if (go_ >= 0) ::close(go_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  // Writes its line and ends; whether it wrote it.
  bool write_line() {
    const bool told = ::write(go_, "g", 1) == 1;
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return told && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  static inline const std::string line = "a line the logger wrote after the save\n";

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool ready_ = false;
};

// One kind of file or disk: where its file lies, made holding `old`, and how it must be saved.
struct SaveRow {
  const char* kind;
  bool in_place;  // the file keeps its inode (a replacement would change something else about it)
  bool as_person = false;
  bool mounts = false;  // needs a disk or share of its own
};

// Each kind of file and disk a person saves onto comes out with the new text and nothing else
// changed: its mode, owner, ACL and attributes, the lines another program wrote after the save; and
// it is saved unasked, in place exactly where a replacement would change one of those.
TEST(OneStepSave, EachKindOfFileAndDiskKeepsAllButItsText) {
  const std::string old = lines(2'000, 'a'), next = lines(2'100, 'b');
  const SaveRow rows[] = {
      {"a 0600 file shared by an ACL u:1234:r", false},
      {"a 0600 file shared by an ACL u:1234:rw", false},
      {"a file with a user.* attribute", false},
      {"a file another process holds open to append to", true},
      {"a set-id file, saved by its owner", true, true},
      {"a leftover temporary beside the file", false},
      {"a 0300 folder, saved by its owner", false, true},
      {"a disk with room for one copy", true, false, true},
      {"a share whose rename is not implemented", true, false, true},
      {"a share that creates no files", true, false, true},
      {"a share whose look-ups answer the time now", false, false, true},
  };
  for (const SaveRow& row : rows) {
    SCOPED_TRACE(row.kind);
    if (row.mounts && !private_mounts.empty()) {
      std::cerr << "skipped, a disk of its own needs a mount namespace: " << row.kind << "\n";
      continue;
    }
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    fs::path folder = dir / "project";
    std::string before = old, written = next, after = next;  // the text saved, and the file's after
    std::unique_ptr<testing::SlowMount> share;
    std::unique_ptr<Appender> appender;
    std::vector<std::string> beside = {"notes.txt"};
    const std::string kind = row.kind;
    auto make_file = [&] {
      testing::write_file(folder / "notes.txt", before);
      ::chmod((folder / "notes.txt").c_str(), 0600);
    };
    const fs::path leftover = folder / ".notes.txt.vorn-0123456789abcdef0123456789abcdef.tmp";
    const auto leave_a_leftover = [&] {
      testing::write_file(leftover, old.substr(0, 100));
      const timespec long_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ::utimensat(AT_FDCWD, leftover.c_str(), long_ago, 0);
    };
    if (kind.find("ACL") != kind.npos) {
      make_file();
      const std::string entry = kind.ends_with("rw") ? "u:1234:rw" : "u:1234:r";
      ASSERT_EQ(std::system(("setfacl -m " + entry + " '" + (folder / "notes.txt").string() + "'").c_str()), 0);
    } else if (kind.find("user.*") != kind.npos) {
      make_file();
      const std::string origin = "https://example.test/notes.txt";
      ASSERT_EQ(::setxattr((folder / "notes.txt").c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0), 0);
    } else if (kind.find("append") != kind.npos) {
      make_file();
      appender = std::make_unique<Appender>(folder / "notes.txt");
      ASSERT_TRUE(appender->ready());
      after = next + Appender::line;
    } else if (kind.find("set-id") != kind.npos) {
      make_file();
      ASSERT_EQ(::chown((folder / "notes.txt").c_str(), a_person, a_person), 0);
      ::chmod((folder / "notes.txt").c_str(), 06755);
    } else if (kind.find("leftover") != kind.npos) {
      make_file();
      leave_a_leftover();
      // Never opened as the person's own; the save sweeps it.
      EXPECT_EQ(read_file_text(folder, leftover.filename().string()).error(), "no such file");
    } else if (kind.find("0300") != kind.npos) {
      make_file();
      ASSERT_EQ(::chown((folder / "notes.txt").c_str(), a_person, a_person), 0);
      ASSERT_EQ(::chown(folder.c_str(), a_person, a_person), 0);
      ::chmod(folder.c_str(), 0300);
    } else if (kind.find("room") != kind.npos) {
      ASSERT_EQ(testing::mount_small_disk("tmpfs", folder), "");
      before = lines(400'000, 'a');
      written = before;
      written.replace(written.find("line 100 of a"), 13, "line 100 of b");
      after = written;
      make_file();
      testing::fill_leaving(folder, 100 * 1024);
      beside.push_back("filler");
    } else {
      testing::SlowWrites writes;
      if (kind.find("rename") != kind.npos) writes.rename_error = ENOSYS;
      if (kind.find("creates no") != kind.npos) writes.create_error = EROFS;
      if (kind.find("now") != kind.npos) writes.times_now = true;
      share = std::make_unique<testing::SlowMount>(folder, before, std::vector{0ms}, 1'000'000, writes);
      ASSERT_EQ(share->problem(), "");
      beside = {"notes.txt", "big.bin", "halts.txt", "sub"};
    }
    // A folder that can't be listed can't be chosen: its parent is.
    const fs::path file = folder / "notes.txt";
    const Identity was = identity_of(file);
    const auto attributes = attributes_of(file);
    const std::string relative = row.as_person ? "project/notes.txt" : "notes.txt";
    EXPECT_EQ(save_answer(row.as_person ? dir.path() : folder, relative, written, sha256_hex(before), row.as_person), "");
    if (appender) { EXPECT_TRUE(appender->write_line()); }
    EXPECT_EQ(testing::read_file(file), after);
    const Identity now = identity_of(file);
    EXPECT_EQ(now.inode == was.inode, row.in_place);
    EXPECT_EQ(now.mode, was.mode);
    EXPECT_EQ(now.owner, was.owner);
    EXPECT_EQ(attributes_of(file), attributes);
    if (row.as_person) ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(leftovers(folder, beside), std::vector<std::string>{});
    if (kind.find("leftover") != kind.npos) {
      // The tree's listing never shows one, and sweeps it too.
      leave_a_leftover();
      auto listed = list_folder(folder, "");
      ASSERT_TRUE(listed);
      EXPECT_EQ(listed->size(), 1u) << listed->dump();
      EXPECT_FALSE(fs::exists(leftover));
    }
    if (row.mounts && !share) ::umount2(folder.c_str(), MNT_DETACH);
  }
}

// Files nobody listed: each a random mix of what a file can be here (an ACL, attributes, other
// names, set-id bits, a mode, a program appending to it, a leftover beside it), of random sizes,
// saved twice. Whatever the mix, only the text changes, and the other names and the appender's
// lines come out with it.
TEST(OneStepSave, AnyMixOfWhatAFileIsKeepsAllButItsText) {
  std::mt19937 random(20261217);
  const auto chance = [&](int in) { return std::uniform_int_distribution<int>(0, in - 1)(random) == 0; };
  const mode_t modes[] = {0600, 0640, 0644, 0664, 0755, 04755, 02775};
  for (int round = 0; round < 40; ++round) {
    TempDir dir;
    const fs::path file = dir / "notes.txt";
    std::string text = lines(std::uniform_int_distribution<std::size_t>(1, 300'000)(random), 'a');
    testing::write_file(file, text);
    const mode_t mode = modes[std::uniform_int_distribution<std::size_t>(0, std::size(modes) - 1)(random)];
    ::chmod(file.c_str(), mode);
    std::string made = "mode " + std::to_string(mode);
    if (chance(2)) {
      ASSERT_EQ(std::system(("setfacl -m u:1234:r" + std::string(chance(2) ? "w" : "") + " '" + file.string() + "'").c_str()), 0);
      made += ", an ACL";
    }
    if (chance(2)) {
      ASSERT_EQ(::setxattr(file.c_str(), "user.note", "kept", 4, 0), 0);
      made += ", an attribute";
    }
    const bool linked = chance(4);
    if (linked) {
      fs::create_hard_link(file, dir / "notes-too.txt");
      made += ", another name";
    }
    std::unique_ptr<Appender> appender;
    if (chance(4)) {
      appender = std::make_unique<Appender>(file);
      ASSERT_TRUE(appender->ready());
      made += ", an appender";
    }
    if (chance(4)) {
      testing::write_file(dir / ".notes.txt.vorn-ffffffffffffffffffffffffffffffff.tmp", "part");
      const timespec long_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ::utimensat(AT_FDCWD, (dir / ".notes.txt.vorn-ffffffffffffffffffffffffffffffff.tmp").c_str(), long_ago, 0);
      made += ", a leftover";
    }
    SCOPED_TRACE(made);
    const Identity was = identity_of(file);
    const auto attributes = attributes_of(file);
    for (char seed : {'b', 'c'}) {
      const std::string next = lines(std::uniform_int_distribution<std::size_t>(1, 300'000)(random), seed);
      auto saved = write_file_text(dir.path(), "notes.txt", next, sha256_hex(text));
      ASSERT_TRUE(saved) << saved.error();
      text = next;
    }
    if (appender) {
      ASSERT_TRUE(appender->write_line());
      text += Appender::line;
    }
    EXPECT_EQ(testing::read_file(file), text);
    if (linked) { EXPECT_EQ(testing::read_file(dir / "notes-too.txt"), text); }
    const Identity now = identity_of(file);
    EXPECT_EQ(now.mode, was.mode);
    EXPECT_EQ(now.owner, was.owner);
    EXPECT_EQ(now.links, was.links);
    EXPECT_EQ(attributes_of(file), attributes);
    EXPECT_EQ(leftovers(dir.path(), {"notes.txt", "notes-too.txt"}), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vorn
