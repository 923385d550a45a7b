/*
 * Reads the settings file into a Settings value, writes it back, and changes the live copy in the
 * application state. Parsing stops at the first member it rejects and fails the whole text, upon
 * which read_settings falls back to the defaults. The save functions all go through save_settings,
 * which edits the state, writes the file and restores the old state if the write fails. A new
 * setting needs a line in both parse_settings and serialize_settings, or it is lost at the next
 * write.
 */
#include "ground/settings.hpp"

#include "config/app_identity.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/os_error.hpp"
#include "core/replace_file.hpp"
#include "ground/app_state.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vorn {
namespace {

using Error = std::string;

std::expected<bool, Error> read_bool(const Json& v, std::string_view key) {
  if (!v.is_boolean()) return std::unexpected("`" + std::string(key) + "` must be true or false");
  return v.get<bool>();
}

// The result has two layers: the outer one tells failure from success, the inner one null from
// text.
std::expected<std::optional<std::string>, Error> read_optional_text(const Json& v, std::string_view key) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return std::unexpected("`" + std::string(key) + "` must be text or null");
  return std::optional<std::string>(v.get<std::string>());
}

// One bad entry fails the whole list; none is skipped.
std::expected<std::vector<Folder>, Error> read_folders(const Json& v, std::string_view key) {
  if (!v.is_array()) return std::unexpected("`" + std::string(key) + "` must be a list");
  std::vector<Folder> out;
  static constexpr std::string_view names[] = {"id", "path", "name"};
  for (const auto& entry : v) {
    if (!entry.is_object()) return std::unexpected("a folder must be an object");
    auto members = record_members(entry, names);
    if (!members) return std::unexpected(members.error());
    Folder folder;
    // Matched to the names above by position, so a change of order must be made in both arrays.
    std::string* fields[] = {&folder.id, &folder.path, &folder.name};
    for (std::size_t i = 0; i < 3; ++i) {
      auto text = json_text(*(*members)[i]);
      if (!text) return std::unexpected("a folder's `" + std::string(names[i]) + "` must be text");
      *fields[i] = std::move(*text);
    }
    out.push_back(std::move(folder));
  }
  return out;
}

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// The window's zoom and place are only how it looked: a value that cannot be read is left out
// rather than failing the file, which would lose every other setting with it.
std::optional<double> read_zoom(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double zoom = v.get<double>();
  // Both bounds are included: 0.25 and 5.0 are kept, 5.1 is dropped.
  return zoom >= 0.25 && zoom <= 5.0 ? std::optional(zoom) : std::nullopt;
}

// The four numbers are taken all together or not at all, so a half-read place is never used.
// Negative x and y are allowed, as for a monitor left of the main one, but the width and height
// must be above zero.
std::optional<WindowPlace> read_window(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  WindowPlace w;
  int* fields[] = {&w.x, &w.y, &w.width, &w.height};
  const char* names[] = {"x", "y", "width", "height"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto found = v.find(names[i]);
    if (found == v.end() || !found->is_number_integer()) return std::nullopt;
    const auto n = found->get<std::int64_t>();
    // The range is checked on the 64-bit value, before the cast, so that what is stored fits an
    // int.
    if (n < -100000 || n > 100000) return std::nullopt;
    *fields[i] = static_cast<int>(n);
  }
  if (w.width <= 0 || w.height <= 0) return std::nullopt;
  auto maximized = v.find("maximized");
  // Unlike the numbers, a missing or non-boolean flag does not drop the place; it counts as false.
  w.maximized = maximized != v.end() && maximized->is_boolean() && maximized->get<bool>();
  return w;
}

Json window_json(const WindowPlace& w) {
  return Json{{"x", w.x}, {"y", w.y}, {"width", w.width}, {"height", w.height}, {"maximized", w.maximized}};
}

}  // namespace

Json folders_json(const std::vector<Folder>& folders) {
  Json out = Json::array();
  for (const auto& f : folders) {
    Json entry = Json::object();
    entry["id"] = f.id;
    entry["path"] = f.path;
    entry["name"] = f.name;
    out.push_back(std::move(entry));
  }
  return out;
}

std::expected<Settings, std::string> parse_settings(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the file is plain UTF-8, so one is malformed.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("settings start with a byte-order mark");
  auto parsed = parse_json_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected("settings must be an object");
  Settings s;
  // A key the file lacks is never visited, so its field keeps the default from Settings.
  for (const auto& [key, value] : parsed->items()) {
    std::expected<void, Error> step;
    // Runs one reader and stores its value, or leaves the error in step. Since step starts as a
    // success for each key, the single check after the chain covers every branch.
    auto take = [&](auto read, auto& field) {
      auto got = read(value, key);
      if (!got) step = std::unexpected(got.error());
      else field = std::move(*got);
    };
    if (key == "server") take(read_optional_text, s.server);
    else if (key == "folders") take(read_folders, s.folders);
    else if (key == "use_mcp") take(read_bool, s.use_mcp);
    else if (key == "default_agent") {
      // Null clears the choice. A value that is not text and a name that is not known both end in
      // the same error.
      if (value.is_null()) s.default_agent.reset();
      else if (auto agent = value.is_string() ? agent_from_name(value.get<std::string>()) : std::nullopt) s.default_agent = agent;
      else step = std::unexpected("`default_agent` must be claude, codex, opencode or null");
    } else if (key == "starter_off") take(read_bool, s.starter_off);
    else if (key == "ollama_model") take(read_optional_text, s.ollama_model);
    else if (key == "demo") take(read_bool, s.demo);
    else if (key == "messages_assistant") take(read_optional_text, s.messages_assistant);
    else if (key == "messages_cursor") {
      if (value.is_null()) s.messages_cursor.reset();
      else if (auto n = json_unsigned(value)) s.messages_cursor = n;
      else step = std::unexpected("`messages_cursor` must be a non-negative whole number or null");
    } else if (key == "mac_browser_assistant") take(read_optional_text, s.mac_browser_assistant);
    else if (key == "mac_files_assistant") take(read_optional_text, s.mac_files_assistant);
    else if (key == "mac_files_folders") take(read_folders, s.mac_files_folders);
    else if (key == "zoom") s.zoom = read_zoom(value);
    else if (key == "window") s.window = read_window(value);
    // Other keys are ignored and disappear at the next write.
    if (!step) return std::unexpected(step.error());
  }
  return s;
}

// A missing, unreadable or malformed file gives the defaults, so the caller cannot tell a first
// start from a damaged file. Saving settings built on that result replaces whatever the file held.
Settings read_settings(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::stringstream text;
  text << file.rdbuf();
  if (file.bad()) return {};
  return parse_settings(text.str()).value_or(Settings{});
}

std::string serialize_settings(const Settings& s) {
  Json out = Json::object();
  out["server"] = optional_json(s.server);
  out["folders"] = folders_json(s.folders);
  out["use_mcp"] = s.use_mcp;
  out["default_agent"] = s.default_agent ? Json(std::string(agent_name(*s.default_agent))) : Json(nullptr);
  out["starter_off"] = s.starter_off;
  out["ollama_model"] = optional_json(s.ollama_model);
  out["demo"] = s.demo;
  out["messages_assistant"] = optional_json(s.messages_assistant);
  out["messages_cursor"] = s.messages_cursor ? Json(*s.messages_cursor) : Json(nullptr);
  out["mac_browser_assistant"] = optional_json(s.mac_browser_assistant);
  out["mac_files_assistant"] = optional_json(s.mac_files_assistant);
  out["mac_files_folders"] = folders_json(s.mac_files_folders);
  // Left out when unset, whereas the optional texts above are written as null; both forms read
  // back as unset.
  if (s.zoom) out["zoom"] = *s.zoom;
  if (s.window) out["window"] = window_json(*s.window);
  return dump_pretty(out);
}

SaveResult write_settings(const Settings& settings, const std::filesystem::path& path) {
  std::error_code error;
  // A bare file name has no parent folder to create.
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(os_error_text(error));
  }
  if (auto written = write_file_atomically(path, serialize_settings(settings)); !written) {
    return std::unexpected(os_error_text(written.error()));
  }
  return {};
}

std::string folder_display_name(const std::filesystem::path& path) {
  auto name = path.filename().string();
  // "/home/u/docs/" has an empty last part, so its parent supplies "docs". For "/" both are empty
  // and the path itself is the name.
  if (name.empty()) name = path.parent_path().filename().string();  // a path ending in "/"
  return name.empty() ? path.string() : name;
}

std::string new_working_folder_id() { return new_uuid(); }

std::string new_files_folder_id() { return "f" + new_uuid_hex().substr(0, 10); }

Settings settings_snapshot(const AppState& st) { return st.settings.copy(); }

std::string built_in_server_url() { return "https://" + std::string(config::service_host); }

// The address is copied out inside the call, so nothing refers to the state afterwards. Only an
// unset server falls back to the built-in one; an empty text counts as set.
std::string server_url(const AppState& st) {
  auto server = st.settings.with([](const Settings& s) { return s.server; });
  return server ? *server : built_in_server_url();
}

// Answers a copy of the first match, which does not follow later changes to the list.
std::expected<Folder, std::string> find_folder(const AppState& st, std::string_view id) {
  auto found = st.settings.with([&](const Settings& s) -> std::optional<Folder> {
    for (const auto& f : s.folders)
      if (f.id == id) return f;
    return std::nullopt;
  });
  if (!found) return std::unexpected("that folder isn't in your list");
  return *found;
}

// The edit, the write and the restore all happen within one call on the stored settings. The file
// is written even if the change altered nothing.
SaveResult save_settings(AppState& st, const std::function<void(Settings&)>& change) {
  return st.settings.with([&](Settings& s) {
    // A full copy, because the change may touch any member.
    Settings before = s;
    change(s);
    auto written = write_settings(s, st.settings_path);
    // What the file does not hold is not in force: a change that failed to save must not go on
    // working (Files serving the assistant while the person was shown an error).
    if (!written) s = std::move(before);
    return written;
  });
}

SaveResult save_messages_assistant(AppState& st, const std::string& assistant, std::uint64_t cursor) {
  return save_settings(st, [&](Settings& s) {
    // The cursor moves only for a different assistant or when none is stored. With "a" stored at
    // 40, saving "a" with 90 keeps 40, while saving "b" with 90 stores 90. This has to run before
    // the next line, which would otherwise make the names equal.
    if (!s.messages_assistant || *s.messages_assistant != assistant || !s.messages_cursor) s.messages_cursor = cursor;
    s.messages_assistant = assistant;
  });
}

SaveResult save_files_assistant(AppState& st, const std::string& assistant) {
  return save_settings(st, [&](Settings& s) { s.mac_files_assistant = assistant; });
}

SaveResult save_ollama_model(AppState& st, const std::string& model) {
  return save_settings(st, [&](Settings& s) { s.ollama_model = model; });
}

SaveResult save_browser_assistant(AppState& st, const std::string& assistant) {
  return save_settings(st, [&](Settings& s) { s.mac_browser_assistant = assistant; });
}

// There are three outcomes: an error when the file could not be written, a notice when the folder
// was already listed, and nothing when it was added.
std::expected<std::optional<std::string>, std::string> save_files_folder(AppState& st, const std::filesystem::path& path,
                                                                         const std::string& name) {
  std::optional<std::string> notice;
  auto written = save_settings(st, [&](Settings& s) {
    for (const auto& f : s.mac_files_folders) {
      // Compared as paths, part by part: "/a//b" equals "/a/b", but "/a/b/" does not, and links on
      // disk are not followed.
      if (std::filesystem::path(f.path) == path) {
        notice = "That folder is already on the list.";
        // Leaves only the change, not the save: the unchanged settings are still written, and if
        // that fails the error is answered in place of the notice.
        return;
      }
    }
    s.mac_files_folders.push_back(Folder{new_files_folder_id(), path.string(), name});
  });
  if (!written) return std::unexpected(written.error());
  return notice;
}

}  // namespace vorn
