/*
 * Checks an upload's path through the engine: its name is judged, its bytes are compared with the
 * stated size and SHA-256, and it is written to a folder of its own under the cache's `uploads`,
 * from which it can be removed singly or with all the others. The file tests run on real temporary
 * folders, so modes and links are those of the file system.
 */
#include "engine/uploads.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "support/fixtures.hpp"

namespace vorn::engine {
namespace {

namespace fs = std::filesystem;

TEST(Uploads, NameRules) {
  for (std::string name : {std::string("report.pdf"), std::string("a"), std::string(255, 'x'), std::string("Zoë résumé.pdf"), std::string("..a"), std::string("a b")})
    EXPECT_TRUE(check_upload_name(name)) << name;
  // Only the exact names "." and ".." are refused, so "..a" passes above. The bytes c2 85 are a
  // control character in UTF-8, and the explicit length 3 keeps the zero byte inside the last
  // name.
  for (std::string name : {std::string(), std::string(256, 'x'), std::string("."), std::string(".."), std::string("a/b"),
                           std::string("a\\b"), std::string("a\nb"), std::string("a\x7f"), std::string("a\xc2\x85" "b"),
                           std::string("a\0b", 3)})
    EXPECT_FALSE(check_upload_name(name)) << name;
}

TEST(Uploads, BytesMustBeWhole) {
  const std::string bytes = "%PDF-1.4 figures";
  const auto digest = sha256_hex(bytes);
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(check_upload_sha256(bytes, bytes.size(), digest), bytes);
  EXPECT_EQ(check_upload_sha256(bytes, bytes.size(), upper), bytes) << "upper-case digest";
  EXPECT_FALSE(check_upload_sha256(bytes.substr(1), bytes.size(), digest)) << "one byte short";
  EXPECT_FALSE(check_upload_sha256(bytes, bytes.size(), sha256_hex("other")));
  // Absent bytes are not an empty file: they are refused even though size 0 and the digest of ""
  // agree.
  EXPECT_FALSE(check_upload_sha256(std::nullopt, 0, sha256_hex("")));
}

TEST(Uploads, WrittenPrivatelyAndRemoved) {
  testing::TempDir dir;
  const fs::path cache = dir.path() / "cache";
  EXPECT_FALSE(write_upload_file(cache, "a.txt", "x")) << "the cache folder is never made here";
  fs::create_directory(cache);

  auto first = write_upload_file(cache, "a.txt", std::string("one\0two", 7));
  auto second = write_upload_file(cache, "a.txt", "again");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // Two uploads of the same name get separate folders, so neither overwrites the other and
  // removing one leaves the other in place.
  EXPECT_NE(first->parent_path(), second->parent_path());
  EXPECT_EQ(first->parent_path().parent_path(), cache / "uploads");
  EXPECT_EQ(testing::read_file(*first), std::string("one\0two", 7));
  struct stat info {};
  ASSERT_EQ(::stat(first->c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: owner only, for the file and for
  // its folder.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(first->parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  remove_upload(*first);
  EXPECT_FALSE(fs::exists(first->parent_path()));
  EXPECT_TRUE(fs::exists(*second));
  clear_uploads(cache);
  EXPECT_FALSE(fs::exists(cache / "uploads"));
  EXPECT_TRUE(fs::exists(cache));
}

TEST(Uploads, NeverFollowsALinkedUploadsFolder) {
  testing::TempDir dir;
  const fs::path cache = dir.path() / "cache";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(cache);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, cache / "uploads");
  // A link standing where `uploads` belongs makes the write fail, and nothing may appear in the
  // folder it points at.
  EXPECT_FALSE(write_upload_file(cache, "a.txt", "x"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  clear_uploads(cache);
  EXPECT_TRUE(fs::exists(elsewhere)) << "the link goes, not what it points at";
}

}  // namespace
}  // namespace vorn::engine
