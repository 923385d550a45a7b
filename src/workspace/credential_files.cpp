/*
 * Decides from the name alone, never opening the file: the name is lower-cased, then tested for
 * two endings and against a fixed list.
 */
#include "workspace/credential_files.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace vorn {
namespace {

// Compared whole with the lower-cased name, so each entry must be lower case.
constexpr std::array<std::string_view, 12> credential_file_names = {
    "npmrc", ".npmrc", ".yarnrc", ".yarnrc.yml", "pip.conf", "pip.ini", ".pypirc", "credentials",
    "credentials.toml", "credentials.json", ".netrc", ".git-credentials",
};

}  // namespace

bool is_credential_file_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return lower.ends_with(".pem") || lower.ends_with(".key") ||
         std::ranges::find(credential_file_names, lower) != credential_file_names.end();
}

}  // namespace vorn
