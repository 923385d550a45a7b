/*
 * Registers a program with the user's desktop: an entry made from an embedded template, an icon,
 * and the default handler for one URI scheme. The steps run in that order and the first failure
 * ends them. File writes go through one helper that compares before writing, so repeating the
 * sequence is cheap. The entry is written before the handler is claimed, because the handler
 * refers to it by file name.
 */
#include "platform/desktop_entry.hpp"

#include "config/app_identity.hpp"
#include "core/embedded_file.hpp"
#include "core/os_error.hpp"
#include "core/replace_file.hpp"

#include <gio/gio.h>

#include <fstream>
#include <sstream>

namespace vorn {
namespace {

VORN_EMBED_FILE(desktop_entry_template, VORN_DESKTOP_ENTRY);

const std::string entry_id = std::string(config::bundle_id) + ".desktop";
// Passed to GLib through `data()`, which works only because a literal ends in a null byte.
constexpr std::string_view link_type = "x-scheme-handler/vorn";

// Desktop entries quote an argument holding blanks or reserved characters, escaping ", `, $ and \.
// A plain path stays bare: simple launchers (xdg-open among them) take the first word as it is.
std::string exec_argument(const std::string& path) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string escaped;
  bool quote = false;
  for (char c : path) {
    // One reserved character quotes the whole path: `/opt/my app/vorn` gets quotes around it,
    // `/opt/vorn` stays bare.
    quote = quote || reserved.find(c) != std::string_view::npos;
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
    // A lone percent sign would start a field code in `Exec`, so `/opt/a%b` becomes `/opt/a%%b`;
    // that alone needs no quotes.
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

// A missing or unreadable file reads as empty text, so it differs from any content that is not
// empty.
std::string current_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the file only when its contents differ, so a start with nothing new writes nothing.
std::expected<void, std::string> keep_file(const std::filesystem::path& path, std::string_view content) {
  if (current_text(path) == content) return {};
  std::error_code made;
  std::filesystem::create_directories(path.parent_path(), made);
  if (made) return std::unexpected(path.string() + ": " + os_error_text(made));
  if (auto written = write_file_atomically(path, content); !written) {
    return std::unexpected(path.string() + ": " + os_error_text(written.error()));
  }
  return {};
}

// The association goes into the user's mimeapps.list, where GIO and xdg-open both look first.
std::expected<void, std::string> claim_links(const std::filesystem::path& config_home) {
  GAppInfo* current = g_app_info_get_default_for_uri_scheme("vorn");
  const bool ours = current && g_app_info_get_id(current) && entry_id == g_app_info_get_id(current);
  if (current) g_object_unref(current);
  if (ours) return {};
  // The list is loaded, one key is set and the whole is written back, so the other associations
  // that were loaded are carried over.
  const auto list = config_home / "mimeapps.list";
  GKeyFile* keys = g_key_file_new();
  g_key_file_load_from_file(keys, list.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);  // a missing file is empty
  g_key_file_set_string(keys, "Default Applications", link_type.data(), entry_id.c_str());
  gsize size = 0;
  gchar* text = g_key_file_to_data(keys, &size, nullptr);
  auto kept = keep_file(list, std::string_view(text, size));
  g_free(text);
  g_key_file_free(keys);
  if (!kept) return std::unexpected("vorn: links could not be given to Vorn: " + kept.error());
  return {};
}

// Waits for the tool to end. Its exit status and a failure to start are both dropped, so
// registration goes on regardless.
void refresh_desktop_database(const std::filesystem::path& applications) {
  gchar* tool = g_find_program_in_path("update-desktop-database");
  if (!tool) return;
  const gchar* argv[] = {tool, "-q", applications.c_str(), nullptr};
  g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
               static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
               nullptr, nullptr, nullptr, nullptr);
  g_free(tool);
}

}  // namespace

std::string desktop_entry_text(const std::filesystem::path& executable) {
  std::string text(VORN_EMBEDDED_TEXT(desktop_entry_template));
  const std::string exec_line = "Exec=vorn-desktop %u";
  if (const auto at = text.find(exec_line); at != std::string::npos) {
    // `%u` stays outside the quotes as a word of its own, where the launcher puts the link.
    text.replace(at, exec_line.size(), "Exec=" + exec_argument(executable.string()) + " %u");
  }
  return text;
}

std::expected<void, std::string> register_desktop_entry(const std::filesystem::path& data_home,
                                                        const std::filesystem::path& config_home,
                                                        const std::filesystem::path& executable,
                                                        std::string_view icon_png) {
  const auto applications = data_home / "applications";
  const auto entry_path = applications / entry_id;
  // Read before the first write: `keep_file` succeeds whether or not it wrote, so only this
  // comparison tells that the entry changed.
  const std::string before = current_text(entry_path);
  if (auto kept = keep_file(entry_path, desktop_entry_text(executable)); !kept) return kept;
  if (!icon_png.empty()) {
    const auto icon = data_home / "icons/hicolor/256x256/apps" / (std::string(config::bundle_id) + ".png");
    if (auto kept = keep_file(icon, icon_png); !kept) return kept;
  }
  if (before != current_text(entry_path)) refresh_desktop_database(applications);
  return claim_links(config_home);
}

}  // namespace vorn
