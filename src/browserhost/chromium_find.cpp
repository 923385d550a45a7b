/*
 * Looks for a small table of browsers in the given folders and asks each one found for its
 * version. For each browser find_chrome takes the first folder that holds it; regular_file bounds
 * the wait for a folder, and ask_version runs the program unless known_versions has the answer.
 * The one to launch is kept apart from those merely noted.
 */
#include "browserhost/chromium_find.hpp"

#include "core/locked.hpp"
#include "platform/child_process.hpp"
#include "platform/folder_waits.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <tuple>

namespace fs = std::filesystem;

namespace vorn {
namespace {

// `used` decides where a find goes: into `chrome` when true, else into `others`. A second used
// entry would overwrite the first one's find.
struct KnownBrowser {
  const char* name;
  bool used;
  const char* executable;  // inside a searched folder
};

constexpr KnownBrowser known_browsers[] = {
    {"Chromium", true, "chromium/chromium"},
    {"Microsoft Edge", false, "microsoft/msedge/msedge"},
    {"Brave Browser", false, "brave.com/brave/brave"},
};

// Asking a browser its version starts the program; the status is asked every few seconds, so
// the answer is kept for as long as the installed file stays the same.
using FileIdentity = std::tuple<std::string, std::int64_t, std::int64_t, std::uint64_t>;
// The key is path, modification time in seconds and nanoseconds, and size, so an updated program
// is asked anew.
Locked<std::map<FileIdentity, std::optional<std::string>>> known_versions;

// A searched folder may lie on a mount that hangs (a home folder on a network server): its look
// waits only so long, and a folder that does not answer holds no browser.
constexpr std::chrono::seconds folder_look_wait{2};

std::optional<struct stat> regular_file(const fs::path& executable) {
  // The job keeps its own copy of the path, as it may still be running when the wait here is over.
  FolderJob<struct stat> look = [executable]() -> std::expected<struct stat, std::string> {
    struct stat info {};
    if (::stat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(std::string("not here"));
    return info;
  };
  auto found = in_folder_until(executable.parent_path(), std::chrono::steady_clock::now() + folder_look_wait, std::move(look));
  if (!found) return std::nullopt;
  return *found;
}

std::optional<std::string> ask_version(const fs::path& executable, const struct stat& info) {
  FileIdentity identity{executable.string(), info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
                        static_cast<std::uint64_t>(info.st_size)};
  // The outer optional says whether the file was asked before, the inner one whether that gave a
  // version.
  if (auto known = known_versions.with([&](auto& versions) -> std::optional<std::optional<std::string>> {
        auto found = versions.find(identity);
        if (found == versions.end()) return std::nullopt;
        return found->second;
      })) {
    return *known;
  }
  ChildCommand command{.program = executable.string(), .args = {"--version"}, .cwd = fs::path("/"),
                       .env = {{"PATH", "/usr/bin:/bin"}}, .inherit_environment = false};
  std::optional<std::string> version;
  // Runs outside the lock, so a slow program doesn't hold up other callers; two of them may both
  // ask, and store under the same key.
  if (auto output = run_briefly(command, std::chrono::seconds(5))) {
    version = version_from_line(output->substr(0, output->find('\n')));
  }
  // A failed ask is stored too, so a program without a readable version isn't started again until
  // its file changes.
  known_versions.with([&](auto& versions) { versions[identity] = version; });
  return version;
}

}  // namespace

std::optional<std::string> version_from_line(const std::string& line) {
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    if (!std::isdigit(static_cast<unsigned char>(word.front()))) continue;
    bool plain = word.size() <= 40 && std::ranges::all_of(word, [](unsigned char c) {
      // The range check comes first because isalnum follows the locale and could accept bytes
      // above ASCII.
      return c < 0x80 && (std::isalnum(c) || c == '.');
    });
    if (plain) return word;
    // The first word starting with a digit decides: "Chromium 12-beta 13.0" gives nothing, not
    // "13.0".
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<fs::path> browser_folders(const std::optional<fs::path>& home) {
  std::vector<fs::path> folders = {"/usr/lib", "/opt"};
  if (home) folders.push_back(*home / ".local" / "lib");
  return folders;
}

ChromeSearch find_chrome(const std::vector<fs::path>& folders) {
  ChromeSearch search;
  for (const auto& browser : known_browsers) {
    for (const auto& folder : folders) {
      const fs::path executable = folder / browser.executable;
      const auto info = regular_file(executable);
      if (!info) continue;
      FoundBrowser found{browser.name, executable, ask_version(executable, *info)};
      if (browser.used) {
        search.chrome = std::move(found);
      } else {
        search.others.push_back(std::move(found));
      }
      // One find per browser: with a copy in both /usr/lib and /opt, the folder listed first wins.
      break;
    }
  }
  return search;
}

}  // namespace vorn
