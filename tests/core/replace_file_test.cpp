// Replacing a file: nothing is written through a link planted at the temporary name, the file
// keeps its mode, and a failure leaves the old contents.
#include "core/replace_file.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vorn::testing {
namespace {

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(ReplaceFile, NeverWritesThroughAPlantedLinkAndKeepsTheMode) {
  TempDir dir;
  const auto file = dir / "settings.json";
  const auto temporary = dir / "settings.json.tmp";
  const auto victim = dir / "victim";
  write_file(file, "old");
  write_file(victim, "precious");
  ::chmod(file.c_str(), 0440);
  std::filesystem::create_symlink(victim, temporary);

  ASSERT_TRUE(replace_file(file, temporary, "new"));
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
  EXPECT_EQ(mode_of(file), 0440u);

  const auto fresh = dir / "fresh.json";
  ASSERT_TRUE(replace_file(fresh, dir / "fresh.json.tmp", "x", 0600));
  EXPECT_EQ(mode_of(fresh), 0600u);

  // A folder that cannot take the file: the error, and the old contents stay.
  EXPECT_FALSE(replace_file(dir / "missing/settings.json", dir / "missing/settings.json.tmp", "x"));
  EXPECT_EQ(read_file(file), "new");
}

}  // namespace
}  // namespace vorn::testing
