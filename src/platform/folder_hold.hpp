#pragma once
// A lock on a folder itself (a descriptor of the directory, not a file in it), which tells whether
// another instance is using the folder: no file operation on the names inside removes or replaces
// it, and a folder moved aside takes its lock along with what it holds. Every instance holds the
// cache folder shared for its whole life; clearing what a gone instance left there needs it alone.
// Any process of the person's may hold the lock, so a wait for it is never on the caller's thread.
#include "core/owned_fd.hpp"

#include <filesystem>
#include <optional>

namespace vorn {

// The folder held exclusively while the answer lives, made when missing; nothing while any other
// open descriptor holds it (an instance using it), or when it is no folder or cannot be opened.
std::optional<OwnedFd> hold_folder_alone(const std::filesystem::path& folder);

// Holds the folder shared from now on, for this process's life: at once, or, while a start beside
// it holds the folder alone, as soon as that one lets it go (on a worker nobody waits for).
void hold_folder_for_life(const std::filesystem::path& folder);

}  // namespace vorn
