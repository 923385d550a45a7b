#pragma once
// Paths the interface names relative to a folder the person chose, resolved so that they can
// never lead outside it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorn {

// The target's canonical path, which always lies inside the folder's canonical path; or one of
// "path must be inside the folder", "the folder is no longer there", "no such file". An empty
// relative path is the folder itself.
std::expected<std::filesystem::path, std::string> resolve_in_folder(const std::filesystem::path& folder,
                                                                    std::string_view relative);

// Whether `inside` is `root` or lies below it, whole components compared.
bool lies_within(const std::filesystem::path& root, const std::filesystem::path& inside);

}  // namespace vorn
