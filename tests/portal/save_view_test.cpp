#include "account/portal_save_view.hpp"
#include "portal_fixture.hpp"
#include "shell_commands/doubles.hpp"
#include "workspace/downloaded_file.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace vorn {
namespace {

namespace asio = boost::asio;

// Opens nothing; records the files and may say no application is set for them.
struct FileOpener : testing::RecordingOpener {
  std::vector<std::filesystem::path> files;
  bool no_application = false;
  std::expected<void, OpenFileFailure> open_file(const std::filesystem::path& path) override {
    if (no_application) return std::unexpected(OpenFileFailure{true, "none"});
    files.push_back(path);
    return {};
  }
};

// Reads the mark that names the address a file came from. The attribute has no closing zero byte,
// so the returned size sets the length. A missing attribute, a missing file or a value above 512
// bytes makes getxattr fail and gives an empty string.
std::string origin_mark(const std::filesystem::path& file) {
  char value[512] = {};
  auto size = getxattr(file.c_str(), "user.xdg.origin.url", value, sizeof value);
  return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
}

// The most memory this process has held so far, in KiB.
long peak_memory_kib() {
  // The kernel keeps this as a high-water mark that never falls, so a difference of two readings
  // shows growth beyond the earlier peak, not current use.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A folder that can't be opened counts as 0: with an error code the constructor yields the end
// iterator instead of throwing.
std::size_t entries_in(const std::filesystem::path& folder) {
  std::error_code ignored;
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder, ignored), {}));
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

struct SaveViewTest : testing::PortalFixture {
  const std::string path = "/agents/ag1/proxy/files/f1";
  FileOpener opener;
  std::vector<std::string> suggested;

  SaveViewTest() { sign_in(); }

  // The save dialog's answer, scripted; nothing stands for a dialog that went away.
  AskSavePlace answer_with(std::optional<FolderChoice> choice) {
    // The captures live in the closure, not in the coroutine's frame, so the callable has to
    // outlive the awaited call.
    return [this, choice](std::string name) -> asio::awaitable<std::optional<FolderChoice>> {
      suggested.push_back(std::move(name));
      co_return choice;
    };
  }
  std::expected<bool, ApiError> save(std::string name, std::optional<FolderChoice> choice) {
    return run(portal_save(*st, path, std::move(name), answer_with(std::move(choice))));
  }
  std::expected<bool, ApiError> view(std::string name, std::uint64_t limit = view_limit) {
    return run(portal_view(*st, path, std::move(name), opener, limit));
  }
};

TEST_F(SaveViewTest, SaveWritesWhereThePersonChose) {
  portal.serve_file(path, "application/pdf", "%PDF-1.7");
  const auto target = dir / "chosen.pdf";
  // At 25 bytes this is longer than the 8 that replace it, so a write that didn't shorten the file
  // would leave a tail.
  testing::write_file(target, "older and longer contents");
  // Both separators become underscores in the suggested name, whereas safe_file_name would cut
  // this name to c.pdf.
  EXPECT_EQ(save("a/b\\c.pdf", FolderChoice{FolderChoice::Kind::chosen, target}), true);
  EXPECT_EQ(testing::read_file(target), "%PDF-1.7");
  EXPECT_EQ(suggested, std::vector<std::string>{"a_b_c.pdf"});
  // A link chosen keeps leading to its file, which takes the new contents; nothing is left beside it.
  std::filesystem::create_symlink(target, dir / "link.pdf");
  portal.serve_file(path, "application/pdf", "%PDF-2.0");
  // Putting a new file in the link's place would also deliver the contents, but would leave target
  // at the old version.
  EXPECT_EQ(save("x.pdf", FolderChoice{FolderChoice::Kind::chosen, dir / "link.pdf"}), true);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.pdf"));
  EXPECT_EQ(testing::read_file(target), "%PDF-2.0");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".vorn-"), std::string::npos) << entry.path();
  suggested.clear();

  const auto untouched = dir / "cancelled.pdf";
  EXPECT_EQ(save("x.pdf", FolderChoice{FolderChoice::Kind::cancelled, {}}), false);
  EXPECT_FALSE(std::filesystem::exists(untouched));
  EXPECT_EQ(entries_in(st->cache_dir), 0u);  // nothing of the download stays behind
  EXPECT_EQ(write_api_error(save("x.pdf", std::nullopt).error()), (Json{{"status", 0}, {"detail", "the save dialog closed"}}));
  EXPECT_EQ(write_api_error(save("x.pdf", FolderChoice{FolderChoice::Kind::not_local, {}}).error()),
            (Json{{"status", 0}, {"detail", "can't save there"}}));
  auto unwritable = save("x.pdf", FolderChoice{FolderChoice::Kind::chosen, dir / "missing" / "x.pdf"});
  EXPECT_EQ(unwritable.error().status, 0);
  EXPECT_EQ(unwritable.error().detail, "No such file or directory (os error 2)");
}

TEST_F(SaveViewTest, ADownloadFailureIsReportedWithoutTheDialog) {
  server.script("GET", "/api/portal" + path, standin::Reply::detail(404, "No such file"));
  // The chosen place is a usable one, so the empty suggested list shows that the refusal came
  // before the dialog was asked.
  auto refused = save("x.pdf", FolderChoice{FolderChoice::Kind::chosen, dir / "x.pdf"});
  EXPECT_EQ(write_api_error(refused.error()),
            (Json{{"status", 404}, {"detail", "No such file"}, {"data", {{"detail", "No such file"}}}}));
  EXPECT_TRUE(suggested.empty());
}

TEST_F(SaveViewTest, ViewOpensAPrivateMarkedCopy) {
  portal.serve_file(path, "application/pdf", "%PDF-1.7");
  EXPECT_EQ(view("Report.PDF"), true);
  ASSERT_EQ(opener.files.size(), 1u);
  const auto file = opener.files[0];
  EXPECT_EQ(file.filename(), "Report.PDF");
  EXPECT_EQ(file.parent_path().parent_path(), st->cache_dir / "view");
  EXPECT_EQ(file.parent_path().filename().string().size(), 32u);
  EXPECT_EQ(testing::read_file(file), "%PDF-1.7");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(st->cache_dir / "view"), 0700u);
  EXPECT_EQ(origin_mark(file), server.url() + "/api/portal" + path);

  // Each view gets a folder of its own; one byte needs no signature checks.
  portal.serve_file(path, "text/plain", "x");
  EXPECT_EQ(view("a.txt"), true);
  ASSERT_EQ(opener.files.size(), 2u);
  EXPECT_NE(opener.files[1].parent_path(), file.parent_path());
}

TEST_F(SaveViewTest, OnlyHarmlessKindsAreFetched) {
  // The name alone decides here, before a request is made, and the result is false and not an
  // error.
  for (std::string name : {"archive.zip", "noextension", "script.sh", "page.html"}) EXPECT_EQ(view(name), false) << name;
  EXPECT_EQ(portal_requests(), 0u);
}

TEST_F(SaveViewTest, FilesThatCarryMacrosOrAreTooLargeStayClosed) {
  const Json macros = {{"status", 415},
                       {"detail", "This file carries macros, so Vorn won't open it in another app. Download it if you trust "
                                  "where it came from."}};
  portal.serve_file(path, std::nullopt, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest");
  EXPECT_EQ(write_api_error(view("budget.xlsx").error()), macros);
  // In a body that begins with PK, the marker name is found without regard to case.
  portal.serve_file(path, std::nullopt, "PK\x03\x04....xl/VBAPROJECT.BIN....");
  EXPECT_EQ(write_api_error(view("letter.docx").error()), macros);
  portal.serve_file(path, std::nullopt, "PK\x03\x04....word/document.xml....");
  EXPECT_EQ(view("letter.docx"), true);
  EXPECT_EQ(opener.files.size(), 1u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(st->cache_dir / "view"), {}), 1);

  EXPECT_TRUE(carries_macros(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)));
  // The marker has to be complete: without its last two letters it doesn't count. A body of one
  // byte must not be read past its end.
  EXPECT_FALSE(carries_macros("PKvbaProject.b"));
  EXPECT_TRUE(carries_macros("PKvbaProject.bin"));
  EXPECT_FALSE(carries_macros("P"));
}

// A save is written as it arrives: its size never passes through memory.
TEST_F(SaveViewTest, ASaveGoesToItsFileAsItArrives) {
  constexpr std::uint64_t size = 12 << 20;
  portal.serve_file(path, standin::made_body(size, false));
  const auto target = dir / "large.bin";
  const long peak_before = peak_memory_kib();
  EXPECT_EQ(save("large.bin", FolderChoice{FolderChoice::Kind::chosen, target}), true);
  // The growth allowed is half the body: 12582912 / 2 / 1024 = 6144 KiB. It is measured before
  // read_file below, which loads the whole file and would raise the peak.
  EXPECT_LT(peak_memory_kib() - peak_before, static_cast<long>(size / 2 / 1024));
  EXPECT_EQ(std::filesystem::file_size(target), size);
  EXPECT_EQ(testing::read_file(target).find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(entries_in(st->cache_dir), 0u);
}

const Json too_large = {{"status", 413}, {"detail", "That file is too large to open from here: download it instead"}};

// The limit counts the bytes however they come: with their length announced, or in chunks without.
TEST_F(SaveViewTest, TheViewSizeLimitIsExact) {
  constexpr std::uint64_t limit = 100'000;
  for (bool announced : {true, false}) {
    portal.serve_file(path, standin::made_body(limit, announced));
    EXPECT_EQ(view("exact.txt", limit), true) << announced;
    portal.serve_file(path, standin::made_body(limit + 1, announced));
    EXPECT_EQ(write_api_error(view("over.txt", limit).error()), too_large) << announced;
  }
  EXPECT_EQ(opener.files.size(), 2u);
  EXPECT_EQ(entries_in(st->cache_dir / "view"), 2u);  // the refused ones left nothing
}

TEST_F(SaveViewTest, AFileAboveTheViewLimitIsRefusedUnread) {
  auto huge = standin::made_body(view_limit + 1);
  portal.serve_file(path, huge);
  const long peak_before = peak_memory_kib();
  EXPECT_EQ(write_api_error(view("big.txt").error()), too_large);
  // No more went out than the sockets between hold, and none of it stayed in memory.
  EXPECT_LT(huge->sent, 32u << 20);
  EXPECT_LT(peak_memory_kib() - peak_before, 32L << 10);
  // Not even the folder for copies exists, so the refusal comes before the step that creates it.
  EXPECT_FALSE(std::filesystem::exists(st->cache_dir / "view"));
}

TEST_F(SaveViewTest, OpeningFailuresAreSentencesForThePerson) {
  portal.serve_file(path, std::nullopt, "text");
  opener.no_application = true;
  EXPECT_EQ(write_api_error(view("notes.md").error()),
            (Json{{"status", 0}, {"detail", "This computer has no app set to open this kind of file. Download it instead."}}));
  // The opener would still answer that no application is set, so these other sentences show that
  // both calls fail before they reach it. The mark comes before the opening, and a file that can't
  // be marked stays closed.
  EXPECT_EQ(open_in_default_app("relative.txt", "x", opener).error(), "Vorn couldn't keep a copy of the file to open");
  EXPECT_EQ(open_in_default_app(dir / "missing.txt", "x", opener).error(),
            "Vorn couldn't mark the file as downloaded, so it wasn't opened. Download it instead.");
}

TEST(SafeFileName, RemoteNamesBecomeLocalOnes) {
  // The part after the last slash or backslash counts, and the name is file when nothing is left
  // of it. Control characters and colons become underscores, while spaces, dots and hyphens are
  // cut from the front and spaces from the end, the wide U+3000 among them. The limit is 120
  // characters, not bytes: 200 letters plus .pdf become 116 + 4, keeping the ending, and 119
  // letters plus two é keep one é, which makes 121 bytes.
  struct Case {
    std::string remote;
    std::string local;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b\\c.png", "c.png"},
      {"x:y\tz\x7f.txt", "x_y_z_.txt"},
      {"\xC2\x85name.txt", "_name.txt"},
      {"  ..-.hidden  ", "hidden"},
      {"...", "file"},
      {"dir/", "file"},
      {"\xE3\x80\x80wide\xE3\x80\x80", "wide"},
      {std::string(200, 'a') + ".pdf", std::string(116, 'a') + ".pdf"},
      {std::string(130, 'a'), std::string(120, 'a')},
      {std::string(119, 'a') + "\xC3\xA9\xC3\xA9", std::string(119, 'a') + "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.remote), c.local) << c.remote;
}

}  // namespace
}  // namespace vorn
