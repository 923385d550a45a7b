#pragma once
// Finding the dedicated browser (Debian's Chromium) and noting two other browsers that are
// never used for it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct FoundBrowser {
  std::string name;
  std::filesystem::path executable;
  std::optional<std::string> version;
};

struct ChromeSearch {
  std::optional<FoundBrowser> chrome;  // the browser that is launched
  std::vector<FoundBrowser> others;    // found but not used, in table order
};

// The folders searched, in order: the system's library and add-on folders, then the home
// folder's own library folder when the home folder is known.
std::vector<std::filesystem::path> browser_folders(const std::optional<std::filesystem::path>& home);

// Blocking, within bounds (a folder that does not answer is passed over; a found browser is asked
// its version once per installed file). Never fails.
ChromeSearch find_chrome(const std::vector<std::filesystem::path>& folders);

// The version in a browser's `--version` line ("Chromium 156.0.8078.129"): its first word that
// starts with a digit, when it has 1 to 40 characters, each an ASCII letter, digit or ".".
std::optional<std::string> version_from_line(const std::string& line);

}  // namespace vorn
