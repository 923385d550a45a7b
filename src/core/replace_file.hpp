#pragma once
// Replacing a file's contents so that a crash or a power cut leaves either the old file or the
// new one: a fresh temporary sibling (never one planted there, never through a link), flushed,
// renamed over the file, and the folder flushed after.
#include <expected>
#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace vorn {

// The temporary is `temporary` (a stale one is removed first); it takes the mode of the file it
// replaces, or `new_mode` when there is none. The error is the errno of the step that failed.
std::expected<void, int> replace_file(const std::filesystem::path& destination, const std::filesystem::path& temporary,
                                      std::string_view content, mode_t new_mode = 0644);

}  // namespace vorn
