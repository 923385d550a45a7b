/*
 * Works out the per-user folders from environment variables, read again at each call, with a
 * fallback below the home folder. The paths are only composed: nothing is created or looked up on
 * disk.
 */
#include "ground/paths.hpp"

#include "config/app_identity.hpp"

#include <cstdlib>

namespace vorn {
namespace {

// A variable that is set but empty gives an empty path, not nothing, so callers have to tell the
// two apart.
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(value);
}

// The XDG rule: a relative value is invalid and ignored.
std::optional<std::filesystem::path> xdg_base(const char* variable, const char* home_relative) {
  // With XDG_CACHE_HOME=cache and HOME=/home/u the relative value is passed over and the answer is
  // /home/u/.cache.
  auto base = env_path(variable);
  if (base && base->is_absolute()) return base;
  auto home = home_folder();
  // Joined to an empty home, the result would be relative and depend on the folder the process
  // runs in.
  if (!home || home->empty()) return std::nullopt;
  return *home / home_relative;
}

std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* home_relative) {
  auto base = xdg_base(variable, home_relative);
  if (!base) return std::nullopt;
  return *base / std::string(config::bundle_id);
}

}  // namespace

std::optional<std::filesystem::path> xdg_data_home() { return xdg_base("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> xdg_config_home() { return xdg_base("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> home_folder() {
  if (auto home = env_path("HOME")) return home;
  return env_path("USERPROFILE");
}

std::optional<std::filesystem::path> data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> cache_folder() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> config_folder() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::vector<std::filesystem::path> own_folders() {
  std::vector<std::filesystem::path> folders;
  for (auto folder : {data_folder(), cache_folder(), config_folder()})
    if (folder) folders.push_back(std::move(*folder));
  return folders;
}

}  // namespace vorn
