/*
 * These tests run read_file_text, write_file_text and list_folder on real temporary folders and
 * compare the results, or the exact error sentence, with what a caller should get. Reading and
 * writing are tied by a hash: a whole, valid read returns one, and a save must hand it back and is
 * refused when it is missing or no longer matches the disk. Many refusals are asked without a
 * hash, which also fixes the order of the checks, since place, kind and size must be judged before
 * the hash is missed. Each test builds its own folder, so none depends on another.
 */
#include "workspace/file_commands.hpp"

#include "core/encoding.hpp"
#include "support/fixtures.hpp"
#include "support/special_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(FileCommands, PathsOutsideTheFolderAreRefusedBeforeTheFileSystemIsTouched) {
  TempDir dir;
  write_file(dir / "inside.txt", "x");
  // The explicit length keeps the NUL and the b after it; built from the literal alone, the string
  // would end at "a" and test an ordinary name.
  const std::string with_nul("a\0b", 3);
  // a/../../x goes down one level and up two, so it ends above the folder although it starts
  // inside. The last path shows that leading blanks are dropped before the check and can't hide
  // the dots.
  for (std::string path : {"/x", "\\x", "../x", "a/../../x", " ../inside.txt"}) {
    EXPECT_EQ(read_file_text(dir.path(), path).error(), "path must be inside the folder") << path;
  }
  EXPECT_EQ(read_file_text(dir.path(), with_nul).error(), "path must be inside the folder");
  EXPECT_EQ(read_file_text(dir.path(), " \n inside.txt\t ")->text, "x");
  EXPECT_EQ(read_file_text(dir.path(), "missing").error(), "no such file");
  // A missing base folder has its own sentence, so the caller can tell it from a missing file in a
  // folder that is still there.
  EXPECT_EQ(read_file_text(dir.path() / "gone", "x").error(), "the folder is no longer there");
}

TEST(FileCommands, LinksAreFollowedOnlyWhileTheyStayInside) {
  TempDir outside, dir;
  write_file(outside / "secret.txt", "secret");
  write_file(dir / "real" / "file.txt", "hello");
  fs::create_symlink(outside / "secret.txt", dir / "leak.txt");
  fs::create_symlink(dir / "real" / "file.txt", dir / "alias.txt");
  EXPECT_EQ(read_file_text(dir.path(), "leak.txt").error(), "path must be inside the folder");
  auto alias = read_file_text(dir.path(), "alias.txt");
  ASSERT_TRUE(alias) << alias.error();
  // The reply names the file the link led to, relative to the folder, not the name that was asked
  // for.
  EXPECT_EQ(alias->path, "real/file.txt");
  EXPECT_EQ(alias->text, "hello");
  // No hash is given, yet the answer is about the place: where a link leads is judged before the
  // hash is missed.
  EXPECT_EQ(write_file_text(dir.path(), "leak.txt", "overwritten", std::nullopt).error(), "path must be inside the folder");
  EXPECT_EQ(testing::read_file(outside / "secret.txt"), "secret");
}

TEST(FileCommands, TreeListsOneLevelFoldersFirstThenNamesIgnoringCase) {
  TempDir dir;
  write_file(dir / "b", "bb");
  write_file(dir / "A", "a");
  write_file(dir / "a", "a");
  write_file(dir / ".DS_Store", "");
  write_file(dir / "Z" / "inner.txt", "");
  write_file(dir / ".git" / "HEAD", "ref");
  fs::create_symlink(dir / "Z", dir / "zlink");

  auto listing = list_folder(dir.path(), "");
  ASSERT_TRUE(listing) << listing.error();
  std::vector<std::string> names;
  for (const auto& entry : *listing) names.push_back(entry["name"]);
  ASSERT_EQ(names.size(), 6u);  // .DS_Store left out
  EXPECT_EQ(names[0], ".git");
  EXPECT_EQ(names[1], "Z");
  // Equal after lower-casing: the order the directory delivers them in is kept.
  std::vector<std::string> delivered;
  // The order of a directory is unspecified, so the test reads it here instead of assuming one;
  // nothing changes the folder between the two listings.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename() == "A" || entry.path().filename() == "a") delivered.push_back(entry.path().filename());
  EXPECT_EQ((std::vector<std::string>{names[2], names[3]}), delivered);
  EXPECT_EQ(names[4], "b");
  EXPECT_EQ(names.back(), "zlink");  // a link to a folder is not a folder here
  // The exact text also fixes the order of the keys and that a folder reports size 0, whatever it
  // holds.
  EXPECT_EQ((*listing)[1].dump(), R"({"name":"Z","path":"Z","dir":true,"size":0})");
  auto b = std::ranges::find(*listing, Json("b"), [](const Json& e) { return e["name"]; });
  EXPECT_EQ((*b)["size"], 2);

  // The folder .git is listed by name but shows nothing of its content: HEAD was written into it
  // above.
  EXPECT_EQ(list_folder(dir.path(), ".git")->size(), 0u);
  EXPECT_EQ(list_folder(dir.path(), "b").error(), "not a folder");
  // Paths are relative to the chosen folder, not to the listed one, so they can be passed straight
  // back to a read.
  EXPECT_EQ((*list_folder(dir.path(), "Z"))[0]["path"], "Z/inner.txt");
}

TEST(FileCommands, TreeExaminesAtMostTwoThousandEntries) {
  TempDir dir;
  for (int i = 0; i < 2'500; ++i) write_file(dir / ("f" + std::to_string(i)), "");
  // The 500 entries beyond the limit are left out without an error.
  EXPECT_EQ(list_folder(dir.path(), "")->size(), 2'000u);
}

TEST(FileCommands, ReadMarksBinaryTruncatedAndInvalidText) {
  TempDir dir;
  // The look for a NUL covers the first 8,000 bytes: index 7,999 is the last one inside it and
  // makes the file binary, index 8,000 is the first outside and leaves it text.
  std::string nul_at_7999(8'000, 'x');
  nul_at_7999[7'999] = '\0';
  std::string nul_at_8000(8'001, 'x');
  nul_at_8000[8'000] = '\0';
  write_file(dir / "bin", nul_at_7999);
  write_file(dir / "text", nul_at_8000);
  write_file(dir / "big.txt", std::string(600 * 1024, 'y'));
  // A lone 0xE9 opens a three-byte sequence in UTF-8 that never follows, so the file is not valid
  // text.
  write_file(dir / "latin1.txt", "caf\xe9");
  write_file(dir / "ok.txt", "fine\n");

  auto bin = read_file_text(dir.path(), "bin");
  EXPECT_TRUE(bin->binary);
  EXPECT_EQ(file_text_json(*bin).dump(), R"({"path":"bin","size":8000,"binary":true,"truncated":false,"text":null,"hash":null})");
  EXPECT_FALSE(read_file_text(dir.path(), "text")->binary);

  auto big = read_file_text(dir.path(), "big.txt");
  EXPECT_TRUE(big->truncated);
  // The size is that of the file on disk, 614,400 bytes, while the text stops at read_limit. No
  // hash comes with it, so this partial text can't serve as the base of a save.
  EXPECT_EQ(big->size, 600u * 1024);
  EXPECT_EQ(big->text->size(), read_limit);
  EXPECT_FALSE(big->hash);

  auto latin = read_file_text(dir.path(), "latin1.txt");
  EXPECT_EQ(latin->text, "caf\xef\xbf\xbd");
  EXPECT_FALSE(latin->hash);
  EXPECT_EQ(read_file_text(dir.path(), "ok.txt")->hash, sha256_hex("fine\n"));
  // An empty path means the folder itself, which is inside but is no file.
  EXPECT_EQ(read_file_text(dir.path(), "").error(), "not a file");
}

TEST(FileCommands, WriteIsGuardedByTheHashItWasReadWith) {
  TempDir dir;
  write_file(dir / "notes.txt", "one\n");
  ::chmod((dir / "notes.txt").c_str(), 0640);
  const auto base = read_file_text(dir.path(), "notes.txt")->hash;

  write_file(dir / "notes.txt", "changed elsewhere\n");
  EXPECT_EQ(write_file_text(dir.path(), "notes.txt", "mine\n", base).error(), "changed on disk since you opened it");
  EXPECT_EQ(testing::read_file(dir / "notes.txt"), "changed elsewhere\n");

  const auto fresh = read_file_text(dir.path(), "notes.txt")->hash;
  std::string upper = *fresh;
  // std::toupper is undefined for negative values, hence the cast to unsigned char. The same
  // digest in capitals must be refused: hashes are compared as text, case included.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(write_file_text(dir.path(), "notes.txt", "mine\n", upper).error(), "changed on disk since you opened it");

  struct stat before {};
  ::stat((dir / "notes.txt").c_str(), &before);
  // The hash is still good here because the refused save before it wrote nothing.
  auto saved = write_file_text(dir.path(), "notes.txt", "mine\n", fresh);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->text, "mine\n");
  EXPECT_EQ(saved->hash, sha256_hex("mine\n"));
  struct stat after {};
  ::stat((dir / "notes.txt").c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);  // replaced in one step, keeping its mode
  EXPECT_EQ(after.st_mode & 0777, 0640u);
}

// A save replaces the whole file, so it must carry the hash of a whole reading: a tab that took a
// read cut short by a stalled disk, or text that is not UTF-8 (shown with U+FFFD, no hash), has
// none, and saving from it would drop what was never shown.
TEST(FileCommands, ASaveWithoutTheHashOfAWholeReadIsRefused) {
  TempDir dir;
  std::string long_text;
  while (long_text.size() < 210'000) long_text += "a line of a long file\n";
  // The long file, 9,546 lines of 22 bytes or 210,012 bytes, is valid text within the limits, so
  // only the missing hash can be the reason for its refusal.
  const std::pair<std::string, std::string> files[] = {{"long.txt", long_text}, {"latin1.txt", "caf\xe9\n"}};
  for (const auto& [name, bytes] : files) {
    write_file(dir / name, bytes);
    EXPECT_EQ(write_file_text(dir.path(), name, "what the tab showed\n", std::nullopt).error(), unread_whole) << name;
    EXPECT_EQ(testing::read_file(dir / name), bytes) << name;
  }
  EXPECT_FALSE(read_file_text(dir.path(), "latin1.txt")->hash);
}

TEST(FileCommands, WriteRefusals) {
  TempDir dir;
  write_file(dir / "src" / ".git" / "config", "[core]\n");
  write_file(dir / ".git" / "hooks" / "pre-commit", "#!/bin/sh\n");
  // This link stays inside the folder and its own name is harmless; only its resolved target shows
  // that it leads into .git.
  fs::create_symlink(dir / ".git" / "hooks" / "pre-commit", dir / "hook");
  write_file(dir / "big.txt", std::string(600 * 1024, 'y'));
  write_file(dir / "bin", std::string("a\0b", 3));
  write_file(dir / "small.txt", "s");

  struct Case {
    std::string path;
    std::size_t size;
    std::string sentence;
  };
  // The first row differs in case from the folder on disk and lies below src, so .git is matched
  // in any case and at any depth, before the file is looked up. The last row is one byte over the
  // limit.
  const Case cases[] = {
      {"src/.GIT/config", 1, "files in .git can't be edited here"},
      {"hook", 1, "files in .git can't be edited here"},
      {"new.txt", 1, "no such file"},
      {"src", 1, "not a file"},
      {"big.txt", 1, "this file can't be edited here (too large or not text)"},
      {"bin", 1, "this file can't be edited here (too large or not text)"},
      {"small.txt", write_limit + 1, "too large to save from here"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(write_file_text(dir.path(), c.path, std::string(c.size, 'z'), std::nullopt).error(), c.sentence) << c.path;
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
  // Exactly write_limit bytes are still accepted, so the limit is inclusive.
  EXPECT_TRUE(write_file_text(dir.path(), "small.txt", std::string(write_limit, 'z'), sha256_hex("s")));
}

// A pipe in the folder is looked at, never opened: its waiting writer would be let go on and then
// killed. Listed in its folder, it is an entry like any other.
TEST(FileCommands, APipeIsNeverOpenedAndItsWriterWaitsOn) {
  TempDir dir;
  testing::WaitingWriter writer(dir / "pipe");
  ASSERT_TRUE(writer.started());
  testing::BoundSocket socket(dir / "socket");
  for (const std::string path : {"pipe", "socket"}) {
    EXPECT_EQ(read_file_text(dir.path(), path).error(), "not a file") << path;
    EXPECT_EQ(write_file_text(dir.path(), path, "z", std::nullopt).error(), "not a file") << path;
    EXPECT_EQ(list_folder(dir.path(), path).error(), "not a folder") << path;
    // Opening a pipe to write blocks until someone opens it to read, so a writer still waiting
    // proves that none of the three calls opened it.
    EXPECT_TRUE(writer.waiting()) << path;
  }
  auto listing = list_folder(dir.path(), "");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->size(), 2u);
  EXPECT_TRUE(writer.waiting());
}

}  // namespace
}  // namespace vorn
