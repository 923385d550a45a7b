#pragma once
// The application's place on the desktop for this user: its desktop entry (pointing at the
// running program) and icon under the XDG data folder, and the handler of `vorn:` links.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorn {

// The entry's text with `Exec` naming this program, quoted as desktop entries quote arguments.
std::string desktop_entry_text(const std::filesystem::path& executable);

// Writes what changed of the entry and the icon under `data_home` (the XDG data folder itself),
// refreshes the desktop database when the tool for it exists, and makes the entry the handler of
// `vorn:` links (in `config_home`'s mimeapps.list) when no handler is set or another one is. The
// error says which step failed.
std::expected<void, std::string> register_desktop_entry(const std::filesystem::path& data_home,
                                                        const std::filesystem::path& config_home,
                                                        const std::filesystem::path& executable,
                                                        std::string_view icon_png);

}  // namespace vorn
