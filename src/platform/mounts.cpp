#include "platform/mounts.hpp"

#include "core/utf8.hpp"

#include <atomic>
#include <mutex>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vorn {
namespace {

// Mount points are written with spaces, tabs, newlines and backslashes as three octal digits.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    auto octal = [&](std::size_t k) { return i + k < field.size() && field[i + k] >= '0' && field[i + k] <= '7'; };
    if (field[i] == '\\' && octal(1) && octal(2) && octal(3)) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The fifth field of each line: "id parent major:minor root point options...".
MountTable parse(std::string_view text) {
  MountTable table;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == text.npos ? text.size() : end + 1);
    std::size_t at = 0;
    for (int field = 0; field < 4 && at != line.npos; ++field) {
      at = line.find(' ', at);
      if (at != line.npos) ++at;
    }
    if (at == line.npos) continue;
    auto stop = line.find(' ', at);
    auto point = unescape(line.substr(at, stop == line.npos ? line.npos : stop - at));
    if (point.empty()) continue;
    table.by_form.emplace(utf8_nfc(point), point);
    table.points.push_back(std::move(point));
  }
  if (table.points.empty()) {
    table.points.push_back("/");
    table.by_form.emplace("/", "/");
  }
  return table;
}

// The kernel writes this file itself; reading it waits on no mount. It marks the open file with a
// priority event when the mounts change, so the table is read again only then.
class MountCache {
 public:
  // Looked at before the lock is taken: every Files request asks, and a look held under the lock
  // made the runtime's threads queue behind each other's system call.
  std::shared_ptr<const MountTable> get() {
    const bool stale = changed();
    std::lock_guard hold(lock_);
    if (fd_ < 0) fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (!table_ || stale) table_ = std::make_shared<const MountTable>(parse(read_all()));
    return table_;
  }

 private:
  bool changed() const {
    const int fd = fd_;
    if (fd < 0) return true;
    pollfd watch{fd, POLLPRI, 0};
    return ::poll(&watch, 1, 0) != 0 && (watch.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0;
  }

  std::string read_all() {
    std::string text;
    if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return text;
    char buffer[65536];
    while (true) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  std::mutex lock_;
  // Opened once (again while it could not be); polled by any thread, read under the lock.
  std::atomic<int> fd_ = -1;
  std::shared_ptr<const MountTable> table_;
};

}  // namespace

std::shared_ptr<const MountTable> current_mounts() {
  // Never destroyed: threads left behind may still ask at exit.
  static auto* cache = new MountCache;
  return cache->get();
}

MountTable read_mounts() { return *current_mounts(); }

std::string mount_of(const MountTable& mounts, const std::filesystem::path& path) {
  std::string text = utf8_nfc(path.lexically_normal().string());
  if (text.empty() || text.front() != '/') return "/";
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // From the whole path up to "/": the first prefix that is a mount point is the innermost.
  while (true) {
    if (auto found = mounts.by_form.find(text); found != mounts.by_form.end()) return found->second;
    auto slash = text.rfind('/');
    if (slash == 0 || slash == text.npos) break;
    text.resize(slash);
  }
  return "/";
}

std::string mount_of(const std::filesystem::path& path) { return mount_of(*current_mounts(), path); }

bool is_mount_point(const MountTable& mounts, const std::filesystem::path& path) {
  std::string text = utf8_nfc(path.lexically_normal().string());
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return mounts.by_form.contains(text);
}

}  // namespace vorn
