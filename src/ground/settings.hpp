#pragma once
// The persisted user choices (settings.json) and the operations through which every subsystem
// reads or changes them. Every change is made and written under the settings lock.
#include "core/agent.hpp"
#include "core/json.hpp"
#include "core/window_place.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct AppState;

struct Folder {
  std::string id;
  std::string path;
  std::string name;
  bool operator==(const Folder&) const = default;
};

struct Settings {
  std::optional<std::string> server;
  std::vector<Folder> folders;
  bool use_mcp = false;
  std::optional<Agent> default_agent;
  bool starter_off = false;
  std::optional<std::string> ollama_model;
  bool demo = false;
  std::optional<std::string> messages_assistant;
  std::optional<std::uint64_t> messages_cursor;
  std::optional<std::string> mac_browser_assistant;
  std::optional<std::string> mac_files_assistant;
  std::vector<Folder> mac_files_folders;
  std::optional<double> zoom;  // the main window's, 1 being actual size
  std::optional<WindowPlace> window;  // where the main window was left
  bool operator==(const Settings&) const = default;
};

// A failure is the operating system's sentence: "<description> (os error N)".
using SaveResult = std::expected<void, std::string>;

// Never fails: a missing, unreadable or malformed file gives the defaults.
Settings read_settings(const std::filesystem::path& path);
// Strict reading of the file's text; the error says what was wrong.
std::expected<Settings, std::string> parse_settings(std::string_view text);
std::string serialize_settings(const Settings& settings);
// Writes `<path>.tmp` and renames it over the file; creates missing parent folders.
SaveResult write_settings(const Settings& settings, const std::filesystem::path& path);

// Name shown for a chosen folder: its last component, or the whole path when it has none.
std::string folder_display_name(const std::filesystem::path& path);
// [{id, path, name}, ...] in stored order, as the file and the commands write them.
Json folders_json(const std::vector<Folder>& folders);
std::string new_working_folder_id();  // a version-4 UUID
std::string new_files_folder_id();    // "f" and 10 lower-case hex digits

// Operations on the running application's settings.
Settings settings_snapshot(const AppState& st);
std::string built_in_server_url();
std::string server_url(const AppState& st);
std::expected<Folder, std::string> find_folder(const AppState& st, std::string_view id);

// One change applied and written under the settings lock; when the write fails the change is
// undone in memory too.
SaveResult save_settings(AppState& st, const std::function<void(Settings&)>& change);
SaveResult save_messages_assistant(AppState& st, const std::string& assistant, std::uint64_t cursor);
SaveResult save_files_assistant(AppState& st, const std::string& assistant);
SaveResult save_ollama_model(AppState& st, const std::string& model);
SaveResult save_browser_assistant(AppState& st, const std::string& assistant);
// Nothing when added; the notice "That folder is already on the list." when the path is listed;
// the write failure otherwise.
std::expected<std::optional<std::string>, std::string> save_files_folder(AppState& st, const std::filesystem::path& path,
                                                                         const std::string& name);

}  // namespace vorn
