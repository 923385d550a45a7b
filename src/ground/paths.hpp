#pragma once
// Where this application keeps its files on Linux: the XDG data, cache and configuration folders,
// each joined with the bundle identifier.
#include <filesystem>
#include <optional>
#include <vector>

namespace vorn {

// HOME when set (any value, also empty), else USERPROFILE when set, else nothing.
std::optional<std::filesystem::path> home_folder();

// $XDG_DATA_HOME (an absolute path) else ~/.local/share, joined with the bundle identifier;
// nothing when neither can be named.
std::optional<std::filesystem::path> data_folder();
// $XDG_CACHE_HOME (an absolute path) else ~/.cache, joined with the bundle identifier.
std::optional<std::filesystem::path> cache_folder();

// $XDG_CONFIG_HOME (an absolute path) else ~/.config, joined with the bundle identifier.
std::optional<std::filesystem::path> config_folder();
// The data, cache and configuration folders above, those that can be named.
std::vector<std::filesystem::path> own_folders();

// The XDG data and configuration folders themselves (desktop entries, icons, mimeapps.list).
std::optional<std::filesystem::path> xdg_data_home();
std::optional<std::filesystem::path> xdg_config_home();

}  // namespace vorn
