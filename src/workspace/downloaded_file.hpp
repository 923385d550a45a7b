#pragma once
// Files fetched from the service and handed to the person's own applications: a local name for a
// remote one, and opening a file with the downloaded mark that desktop file managers read.
#include "platform/opener.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorn {

// The last component after "/" or "\", control characters and ":" as "_", white space trimmed,
// leading "." and "-" dropped, at most 120 characters with the extension kept; "file" when empty.
std::string safe_file_name(std::string_view remote);

// Marks the file as downloaded from `origin` (the `user.xdg.origin.url` attribute), then opens it
// in the default application for its kind. The failure is a sentence for the person.
std::expected<void, std::string> open_in_default_app(const std::filesystem::path& path, std::string_view origin,
                                                     Opener& opener);

}  // namespace vorn
