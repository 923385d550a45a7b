// Finding the dedicated browser among fake installations in throw-away folders.
#include "browserhost/chromium_find.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A program that prints `line` when asked its version.
void install(const fs::path& executable, const std::string& line) {
  testing::write_file(executable, "#!/bin/sh\nprintf '%s\\n' '" + line + "'\n");
  ::chmod(executable.c_str(), 0755);
}

TEST(FindChrome, FirstFolderWinsAndOthersAreNoted) {
  TempDir system, home;
  install(home / "chromium/chromium", "Chromium 2.0");
  install(home / "brave.com/brave/brave", "Brave Browser 1.61.109");
  install(system / "microsoft/msedge/msedge", "Microsoft Edge 120.0.2210.91");

  // Only in the second folder: found there.
  auto search = find_chrome({system.path(), home.path()});
  ASSERT_TRUE(search.chrome);
  EXPECT_EQ(search.chrome->name, "Chromium");
  EXPECT_EQ(search.chrome->executable, home / "chromium/chromium");
  EXPECT_EQ(search.chrome->version, "2.0");
  // Edge before Brave, whatever folder each was found in.
  ASSERT_EQ(search.others.size(), 2u);
  EXPECT_EQ(search.others[0].name, "Microsoft Edge");
  EXPECT_EQ(search.others[0].version, "120.0.2210.91");
  EXPECT_EQ(search.others[1].name, "Brave Browser");

  // In both: the first folder wins.
  install(system / "chromium/chromium", "Chromium 1.0");
  EXPECT_EQ(find_chrome({system.path(), home.path()}).chrome->executable, system / "chromium/chromium");
}

TEST(FindChrome, WhatDoesNotCount) {
  TempDir folder;
  fs::create_directories(folder / "chromium/chromium");  // a folder, not a program
  EXPECT_FALSE(find_chrome({folder.path()}).chrome);
  EXPECT_FALSE(find_chrome({folder / "missing"}).chrome);

  // A program that cannot tell its version still counts, without one.
  TempDir silent;
  testing::write_file(silent / "chromium/chromium", "#!/bin/sh\nexit 3\n");
  ::chmod((silent / "chromium/chromium").c_str(), 0755);
  auto search = find_chrome({silent.path()});
  ASSERT_TRUE(search.chrome);
  EXPECT_EQ(search.chrome->version, std::nullopt);
}

TEST(FindChrome, VersionFromTheVersionLine) {
  const std::string forty(40, '9');
  const struct {
    std::string line;
    std::optional<std::string> version;
  } cases[] = {
      {"Chromium 156.0.8078.129 ", "156.0.8078.129"},
      {"  Chromium   1.2  built on Debian 12", "1.2"},
      {"Chromium " + forty, forty},
      {"Chromium " + forty + "9", std::nullopt},
      {"Chromium 1.2-beta", std::nullopt},
      {"Chromium", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(version_from_line(c.line), c.version) << c.line;
}

TEST(FindChrome, DebiansChromium) {
  auto search = find_chrome(browser_folders(std::nullopt));
  ASSERT_TRUE(search.chrome);
  EXPECT_EQ(search.chrome->executable, "/usr/lib/chromium/chromium");
  EXPECT_TRUE(search.chrome->version);
}

}  // namespace
}  // namespace vorn
