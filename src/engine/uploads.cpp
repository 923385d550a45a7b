/*
 * Checks an upload's name and bytes, writes the bytes into a fresh folder of their own, and
 * removes them later. The writer doesn't check the name, so it must have passed the name check
 * before. Folders are opened one below the other through descriptors, which close themselves on
 * every return.
 */
#include "engine/uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/encoding.hpp"
#include "core/ids.hpp"
#include "core/os_error.hpp"

namespace vorn::engine {

namespace {

constexpr const char* uploads_folder = "uploads";

struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string failure(std::string_view what) { return std::string(what) + ": " + os_error_text(errno); }

}  // namespace

bool check_upload_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    // U+0080..U+009F are written C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < name.size()) {
      // The byte after C2 decides: C2 85 is a control character and refused, C2 A0 passes.
      auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

std::optional<std::string> check_upload_sha256(std::optional<std::string> bytes, std::uint64_t declared_length,
                                               std::string_view sha256) {
  // Comparing lengths first spares hashing bytes that can't match.
  if (!bytes || bytes->size() != declared_length) return std::nullopt;
  std::string wanted(sha256);
  std::ranges::transform(wanted, wanted.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (sha256_hex(*bytes) != wanted) return std::nullopt;
  return bytes;
}

std::expected<std::filesystem::path, std::string> write_upload_file(const std::filesystem::path& cache_folder,
                                                                    std::string_view name, std::string_view bytes) {
  Fd cache(::open(cache_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (cache.fd < 0) return std::unexpected(failure("cache folder"));
  // EEXIST is the usual case after a first upload; the open below then refuses a link or a plain
  // file in that place.
  if (::mkdirat(cache.fd, uploads_folder, 0700) != 0 && errno != EEXIST) return std::unexpected(failure("uploads folder"));
  Fd uploads(::openat(cache.fd, uploads_folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (uploads.fd < 0) return std::unexpected(failure("uploads folder"));
  const auto id = new_uuid();
  if (::mkdirat(uploads.fd, id.c_str(), 0700) != 0) return std::unexpected(failure("upload folder"));
  const auto folder = cache_folder / uploads_folder / id;
  auto fail = [&](std::string_view what) {
    // The text is built first, because removing the folder may change errno.
    auto text = failure(what);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return std::unexpected(text);
  };
  Fd own(::openat(uploads.fd, id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (own.fd < 0) return fail("upload folder");
  const std::string file_name(name);
  Fd file(::openat(own.fd, file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.fd < 0) return fail("upload file");
  // A write may take only part: of 10 bytes, 4 taken leaves 6 from offset 4. No bytes at all leave
  // an empty file.
  for (std::size_t written = 0; written < bytes.size();) {
    auto n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("upload file");
    written += static_cast<std::size_t>(n);
  }
  // Closed by hand because a write error may surface only here; -1 then keeps the destructor from
  // closing the number again.
  if (::close(file.fd) != 0) {
    file.fd = -1;
    return fail("upload file");
  }
  file.fd = -1;
  return folder / file_name;
}

// Expects the path the writer returned: the whole parent folder goes, whatever it is.
void remove_upload(const std::filesystem::path& written_file) {
  std::error_code ignored;
  std::filesystem::remove_all(written_file.parent_path(), ignored);
}

void clear_uploads(const std::filesystem::path& cache_folder) {
  std::error_code ignored;
  std::filesystem::remove_all(cache_folder / uploads_folder, ignored);
}

}  // namespace vorn::engine
