/*
 * Checks the rules that decide which names, relative paths and folders may be used, first as plain
 * string and path questions, then by opening real entries in a temporary tree. The string checks
 * expect fixed answers, while the opening tests follow a request from folder id and relative path
 * to either a real path or an error code. Disk roots and the open hook are set through free
 * functions and so outlive a single object; the tests that set them clear them at the end, or
 * later tests would run under them.
 */
#include "bridges/files_rules.hpp"

#include "files_fixture.hpp"
#include "support/locale.hpp"
#include "support/special_files.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::FilesTree;
using testing::TempDir;

// Two separate questions are asked of a bare name: whether it is sensitive, and whether it ends in
// the key extension. The second is not a refusal in itself, since such a name can belong to a
// presentation.
TEST(FilesRules, SensitiveNamesAndNearMisses) {
  struct Case {
    const char* name;
    bool sensitive;
  };
  // The same answers whatever the person's language: capital I's are where a Turkish locale
  // lowered differently.
  testing::in_each_locale([] {
    // Each refused form sits near an allowed one: "Library" is matched whole, so "libraryx"
    // passes, and ".KEYRING" counts as an ending, so "keyring notes.txt" passes. Trailing spaces
    // do not hide an ending ("vault.KDBX "), and a leading dot is enough, even for "...".
    for (auto [name, sensitive] :
         {Case{"Config.ENV", true}, {".gitignore", true}, {"id_ed25519", true}, {"ID_RSA", true}, {"ID_ED25519", true},
          {"My Passwords.txt", true}, {"Library", true}, {"LIBRARY", true}, {"KEYCHAINS", true}, {"Vault.1PIF", true},
          {"login.KEYCHAIN", true}, {"wallet.dat", true}, {"...", true}, {"vault.KDBX ", true}, {"old.enpassdb", true},
          {"Recovery Code.pdf", true}, {"LASTPASS export.csv", true}, {"keyrings", true}, {"Login.KEYRING", true},
          {"kdewallet.kwl", true}, {"Ключи ПАРОЛЬ.txt", false}, {"env", false}, {"keys.txt", false},
          {"identity.txt", false}, {"libraryx", false}, {"report.pdf", false}, {"keyring notes.txt", false}}) {
      EXPECT_EQ(is_sensitive_name(name), sensitive) << name;
    }
    // Trailing dots and spaces are ignored and letter case does not matter, so "Talk.KEY." and
    // "Talk.key  " still count. The dot is required: "key" alone does not.
    for (auto name : {"notes.key", ".key", "Talk.KEY.", "Talk.key  ", "TALK.KEY"}) EXPECT_TRUE(has_key_extension(name)) << name;
    for (auto name : {"key", "notes.keys", "key.txt"}) EXPECT_FALSE(has_key_extension(name)) << name;
  });
}

// A path is judged here as text only, with no file on disk. Malformed paths give bad_request,
// while well-formed ones that touch a refused name anywhere along the way give not_allowed.
TEST(FilesRules, RelativePathsTheAssistantSends) {
  struct Case {
    std::string path;
    PathCheck check;
  };
  // A key name is accepted as the last part but not as a folder to go through: "Slides.key" is ok,
  // "Slides.key/Data/x.png" is not. The long entries stand one byte past the limits, 1025 for the
  // whole path and 256 for one part.
  const Case cases[] = {
      {"docs/a.txt", PathCheck::ok},
      {"Slides.key", PathCheck::ok},
      {"a//b", PathCheck::bad_request},
      {"a/", PathCheck::bad_request},
      {"./a", PathCheck::bad_request},
      {"a/../b", PathCheck::bad_request},
      {"/etc", PathCheck::bad_request},
      {"~/x", PathCheck::bad_request},
      {"a\tb", PathCheck::bad_request},
      {"a\\b", PathCheck::bad_request},
      {"a\xC2\x85" "b", PathCheck::bad_request},  // a C1 control character
      {"", PathCheck::bad_request},
      {std::string(1025, 'a'), PathCheck::bad_request},
      {std::string(256, 'a') + "/b", PathCheck::bad_request},
      {"a/../.ssh", PathCheck::bad_request},  // bad_request wins over not_allowed
      {".ssh/config", PathCheck::not_allowed},
      {"Slides.key/Data/x.png", PathCheck::not_allowed},
      {"tax/passwords.csv", PathCheck::not_allowed},
  };
  for (const auto& c : cases) EXPECT_EQ(check_relative_path(c.path), c.check) << c.path;
  // Exactly 1024 bytes, the longest accepted. The slashes cut it into parts of 200, 199, 199, 199
  // and 223 bytes, so the limit on a single part cannot be what decides the result.
  std::string longest(1024, 'a');
  for (std::size_t slash : {200, 400, 600, 800}) longest[slash] = '/';
  EXPECT_EQ(check_relative_path(longest), PathCheck::ok);
}

TEST(FilesRules, ChoosableFoldersAndTheirSentences) {
  TempDir root;
  const fs::path home = root / "home", disks = root / "disks";
  fs::create_directories(home);
  // The temporary directory stands in for the place where disks are mounted, so its children count
  // as whole disks. Without this the paths under it would get the same answer as "/usr/share".
  set_disk_roots({disks});
  // The last list holds the application's own folders, one under home and one on a disk. The
  // relative entry must not disturb the answers for the absolute paths below.
  FilesConfig config{std::nullopt, {}, home, {home / "appdata" / "vorn", disks / "Disk" / "cache" / "vorn", "relative"}};
  const std::string never = "Vorn never looks in that folder (a Library, hidden folders, and where keys and passwords are kept).";
  struct Case {
    fs::path path;
    std::optional<std::string> sentence;
  };
  // An empty sentence means the folder may be chosen. The application's folders are refused
  // together with what lies inside them, but their parent stays choosable: "appdata" passes while
  // "appdata/vorn" and "appdata/vorn/logs" do not.
  const Case cases[] = {
      {home, "Choose a folder inside your home folder, like Documents, not the whole of it."},
      {disks / "Disk", "Choose a folder on that disk, not the whole disk."},
      {disks, "Choose a folder inside your home folder, or on a disk of yours."},
      {"/usr/share", "Choose a folder inside your home folder, or on a disk of yours."},
      {home / "Library" / "Mobile Documents", never},
      {home / "Documents" / ".hidden", never},
      {home / "Documents" / "Talk.key", never},
      {home / "Keepass stuff", never},
      {home / "Documents", std::nullopt},
      {disks / "Disk" / "Photos", std::nullopt},
      {disks / ".hidden-disk" / "Photos", std::nullopt},  // the disk's own name is not examined
      {disks / "Disk" / ".Trash-0", never},
      {home / "appdata" / "vorn", never},  // the application's own folders, wherever they are
      {home / "appdata" / "vorn" / "logs", never},
      {disks / "Disk" / "cache" / "vorn", never},
      {home / "appdata", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_choosable_folder(config, c.path), c.sentence) << c.path;
  // With no home folder known the rules refuse instead of guessing: even an ordinary Documents
  // folder cannot be chosen and counts as never used.
  EXPECT_EQ(check_choosable_folder(FilesConfig{}, home / "Documents"), "Vorn couldn't find your home folder, so no folder can be chosen.");
  EXPECT_TRUE(is_never_used_folder(FilesConfig{}, home / "Documents"));
  set_disk_roots({});
}

int failing_with_permission_at(const char* name);
std::string refused_name;
// Returning an errno value makes the open fail with it, and 0 lets it go ahead. The comparison is
// exact, so refused_name must be spelled as the open receives it: a chosen folder by its full
// path, an entry below it by its single name.
int failing_with_permission_at(const char* name) { return refused_name == name ? EPERM : 0; }

struct OpenCase {
  std::string path;
  std::variant<std::string, FilesCode> expected;  // the real relative path, or the code
};

// Every kind of entry is laid out once, then each request is compared with the whole outcome. A
// success must report the spelling found on disk, not the one asked for.
TEST(FilesRules, OpeningInsideAChosenFolder) {
  FilesTree tree;
  tree.write("a.txt", "hello");
  tree.write("sub/b.txt", "b");
  // The explicit length covers the four-byte zip signature and "rest". Those first bytes set this
  // file apart from Fake.key, which has the same extension but plain text inside.
  tree.write("Slides.key", std::string("PK\x03\x04rest", 8));
  tree.write("Fake.key", "not a zip");
  // A presentation may also be a folder, recognised by its Index.zip. Pack.key can then be opened
  // as one item, though its members cannot be asked for; Empty.key lacks the index and is refused.
  tree.write("Pack.key/Index.zip", "zip");
  tree.write("Empty.key/readme", "no index");
  tree.write(".secret/x.txt", "x");
  tree.write("Cafe\u0301.txt", "decomposed, as copied from another system");
  tree.write("Re\u0301sume\u0301/b.txt", "b");
  // The two marks are stored in opposite orders, so these are different byte strings that
  // normalize to the same character, U+1EC7. A request for the composed form matches both and must
  // end in not_found.
  tree.write("e\u0323\u0302.txt", "one spelling");
  tree.write("e\u0302\u0323.txt", "another spelling of the same name");
  fs::create_directory_symlink(tree.docs / "sub", tree.docs / "via");
  fs::create_symlink(tree.docs / "a.txt", tree.docs / "alias.txt");
  fs::create_symlink(tree.root / "nowhere", tree.docs / "dangling");
  const OpenCase cases[] = {
      {"a.txt", "a.txt"},
      {"sub/b.txt", "sub/b.txt"},
      {"sub", "sub"},
      {"Slides.key", "Slides.key"},
      {"Pack.key", "Pack.key"},
      {"Fake.key", FilesCode::not_allowed},
      {"Empty.key", FilesCode::not_allowed},
      {"Pack.key/Index.zip", FilesCode::not_allowed},
      {"via/b.txt", FilesCode::not_allowed},  // a link in the middle
      {"alias.txt", FilesCode::not_allowed},  // a link at the end
      {"dangling", FilesCode::not_allowed},
      {"missing/b.txt", FilesCode::not_found},
      {"missing.txt", FilesCode::not_found},
      {"a.txt/b.txt", FilesCode::not_found},  // a file used as a folder
      {".secret/x.txt", FilesCode::not_allowed},
      {"a/../b", FilesCode::bad_request},
      {"Caf\u00e9.txt", "Cafe\u0301.txt"},  // asked for composed
      {"R\u00e9sum\u00e9/b.txt", "Re\u0301sume\u0301/b.txt"},
      {"\u1ec7.txt", FilesCode::not_found},  // two entries spell it: neither is meant more than the other
  };
  // The variant picks the branch: a string means the open must succeed with that path, a code
  // means it must fail with exactly that code.
  for (const auto& c : cases) {
    auto opened = open_in_folder(tree.config, tree.folder_id(), c.path);
    if (auto* rel = std::get_if<std::string>(&c.expected)) {
      ASSERT_TRUE(opened) << c.path << " " << files_code_name(opened.error());
      EXPECT_EQ(opened->rel, *rel);
      EXPECT_EQ(opened->real, tree.docs / *rel);
    } else {
      ASSERT_FALSE(opened) << c.path;
      EXPECT_EQ(opened.error(), std::get<FilesCode>(c.expected)) << c.path << " " << files_code_name(opened.error());
    }
  }
  // An unknown folder id, no id and no path are all faults of the request itself, so they give
  // bad_request and not not_found.
  EXPECT_EQ(open_in_folder(tree.config, "f-other", "a.txt").error(), FilesCode::bad_request);
  EXPECT_EQ(open_in_folder(tree.config, std::nullopt, "a.txt").error(), FilesCode::bad_request);
  EXPECT_EQ(open_in_folder(tree.config, tree.folder_id(), std::nullopt).error(), FilesCode::bad_request);

  // Only the middle folder is refused, which shows that a permission error met on the way down is
  // reported as such and not as a missing file.
  refused_name = "sub";
  set_open_fault(failing_with_permission_at);
  EXPECT_EQ(open_in_folder(tree.config, tree.folder_id(), "sub/b.txt").error(), FilesCode::permission);
  set_open_fault(nullptr);
}

// A pipe is looked at, never opened, wherever the rules meet it: a process waiting to write into
// it would be let go on and then killed.
TEST(FilesRules, APipeIsOpenedNeitherAsTheFileAskedForNorAsAKeynoteMember) {
  FilesTree tree;
  testing::WaitingWriter asked(tree.docs / "pipe");
  testing::WaitingWriter keynote(tree.docs / "Talk.key");
  testing::WaitingWriter member(tree.docs / "Piped.key" / "Index.zip");
  ASSERT_TRUE(asked.started() && keynote.started() && member.started());
  auto opened = open_in_folder(tree.config, tree.folder_id(), "pipe");
  // Asking for a pipe by name succeeds, with its type in the status, so a caller must look at the
  // status before reading. Under a key name the pipe is refused instead, because it cannot be
  // recognised as a presentation.
  ASSERT_TRUE(opened);
  EXPECT_TRUE(S_ISFIFO(opened->status.mode));
  EXPECT_EQ(opened->rel, "pipe");
  EXPECT_EQ(open_in_folder(tree.config, tree.folder_id(), "Talk.key").error(), FilesCode::not_allowed);
  EXPECT_EQ(open_in_folder(tree.config, tree.folder_id(), "Piped.key").error(), FilesCode::not_allowed);
  // A writer blocks until some reader opens the pipe, so one still waiting proves that no step
  // above opened it, not even briefly.
  EXPECT_TRUE(asked.waiting());
  EXPECT_TRUE(keynote.waiting());
  EXPECT_TRUE(member.waiting());
}

TEST(FilesRules, AChosenFolderMovedReplacedOrRefused) {
  FilesTree tree;
  tree.write("a.txt", "a");
  EXPECT_EQ(folder_status(tree.config, tree.docs.string()).state, FolderState::ok);

  // The chosen folder is opened by its full path, so that is the name to refuse here, unlike the
  // single "sub" used for an entry inside a folder.
  refused_name = tree.docs.string();
  set_open_fault(failing_with_permission_at);
  EXPECT_EQ(folder_status(tree.config, tree.docs.string()).state, FolderState::permission);
  EXPECT_EQ(open_in_folder(tree.config, tree.folder_id(), "a.txt").error(), FilesCode::permission);
  set_open_fault(nullptr);

  // The configuration still holds the old path. Nothing follows the folder to its new place, and
  // the state "missing" shows up as folder_gone when a file is asked for.
  fs::rename(tree.docs, tree.home / "Moved");
  EXPECT_EQ(folder_status(tree.config, tree.docs.string()).state, FolderState::missing);
  EXPECT_EQ(open_in_folder(tree.config, tree.folder_id(), "a.txt").error(), FilesCode::folder_gone);

  fs::create_directory_symlink(tree.home / "Moved", tree.docs);  // the same files, now behind a link
  EXPECT_EQ(folder_status(tree.config, tree.docs.string()).state, FolderState::missing);
  EXPECT_EQ(open_in_folder(tree.config, tree.folder_id(), "a.txt").error(), FilesCode::folder_gone);
}

// The hook runs just before each open: swapping a folder for a link there is the race an attacker
// would need, and the open must still refuse it.
FilesTree* swapping_tree = nullptr;
int swap_in_link(const char* name) {
  // The link test makes the swap happen once; later opens of "sub" find the link already there and
  // leave it. The real folder is kept as "sub-real", so the link leads to working files and only
  // the refusal of links can make the open fail.
  if (std::strcmp(name, "sub") == 0 && !fs::is_symlink(swapping_tree->docs / "sub")) {
    fs::rename(swapping_tree->docs / "sub", swapping_tree->docs / "sub-real");
    fs::create_directory_symlink(swapping_tree->docs / "sub-real", swapping_tree->docs / "sub");
  }
  return 0;
}

TEST(FilesRules, ALinkSwappedInBetweenTheCheckAndTheOpenIsRefused) {
  FilesTree tree;
  tree.write("sub/b.txt", "b");
  // The hook reaches the tree through this pointer, so it is set before the hook is installed, and
  // the hook is removed before the tree goes out of scope.
  swapping_tree = &tree;
  set_open_fault(swap_in_link);
  EXPECT_EQ(open_in_folder(tree.config, tree.folder_id(), "sub/b.txt").error(), FilesCode::not_allowed);
  set_open_fault(nullptr);
}

TEST(FilesRules, ADeletedFileHasNoPathButANameMaySaySo) {
  FilesTree tree;
  tree.write("gone.txt", "x");
  // The descriptor stays open while the file is removed below, so the same descriptor is asked for
  // its path before and after.
  auto fd = open_nofollow(-1, (tree.docs / "gone.txt").string(), false);
  ASSERT_TRUE(fd);
  EXPECT_EQ(fd_real_path(fd->get()), tree.docs / "gone.txt");
  fs::remove(tree.docs / "gone.txt");
  EXPECT_EQ(fd_real_path(fd->get()), std::nullopt);
  // The explicit length keeps the zero byte inside the string. Passed on as a C string it would
  // end at "a" and name another file, so it is refused with EINVAL.
  EXPECT_EQ(open_nofollow(-1, std::string("a\0b", 3), false).error(), EINVAL);

  // Linux appends " (deleted)" to the /proc link of a removed file. Both the folder and the file
  // here really end that way, so the ending alone must not be taken as proof that they are gone.
  const fs::path named = tree.home / "Old (deleted)";
  testing::write_file(named / "notes (deleted)", "still here");
  tree.config.folders = {Folder{"f1", named.string(), "Old (deleted)"}};
  EXPECT_EQ(folder_status(tree.config, named.string()).state, FolderState::ok);
  auto opened = open_in_folder(tree.config, "f1", "notes (deleted)");
  ASSERT_TRUE(opened) << files_code_name(opened.error());
  EXPECT_EQ(opened->real, named / "notes (deleted)");
}

}  // namespace
}  // namespace vorn
