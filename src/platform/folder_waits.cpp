#include "platform/folder_waits.hpp"

#include "platform/mounts.hpp"

#include <algorithm>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

namespace fs = std::filesystem;

const std::string folder_not_answering = "the folder does not answer";
const std::string folder_stopped_midway =
    "the folder stopped answering part-way through the change: look again to see whether it was made";

OutsidePlaces& folder_places() {
  // As many works per mount as a person's retries plausibly leave while the mount hangs.
  static OutsidePlaces places{4};
  return places;
}

std::string folder_place(const fs::path& path) { return mount_of(path); }

CountedPath follow_counted(const OutsideTask& task, const fs::path& path) {
  if (!path.is_absolute()) return {};
  const auto mounts = current_mounts();
  fs::path done = "/";
  std::vector<fs::path> rest(path.begin(), path.end());
  std::reverse(rest.begin(), rest.end());
  rest.pop_back();  // the root
  int links = 0;
  // Until a link leads elsewhere, the path is as written and lies where its caller counted it
  // (the mount of the whole path): the walk stays there rather than give up its turn on the way.
  bool as_written = true;
  while (!rest.empty()) {
    const fs::path part = std::move(rest.back());
    rest.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    const fs::path next = done / part;
    if (!as_written && !task.move_to(mount_of(*mounts, next))) return {std::nullopt, true};
    // A mount point is the root of its mount, never a link: it is not asked, since a mount
    // that stopped answering would hang the question.
    if (is_mount_point(*mounts, next)) {
      done = next;
      continue;
    }
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return {};
    if (!S_ISLNK(st.st_mode)) {
      done = next;
      continue;
    }
    if (++links > 40) return {};
    as_written = false;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
    target.resize(static_cast<std::size_t>(n));
    const fs::path to(target);
    std::vector<fs::path> parts(to.begin(), to.end());
    if (to.is_absolute()) {
      done = "/";
      parts.erase(parts.begin());
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) rest.push_back(*it);
  }
  return {done, false};
}

std::optional<fs::path> canonical_counted(const OutsideTask& task, const fs::path& path) {
  return follow_counted(task, path).real;
}

}  // namespace vorn
