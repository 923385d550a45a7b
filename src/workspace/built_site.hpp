#pragma once
// Which folder inside a chosen folder holds its built web site, and which paths must never be
// published or previewed. Shared by publishing and the local preview; file system reads only.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The site folder as a canonical path, or a sentence for the person. With a sub-path (not blank,
// not ".") that folder is the site; otherwise the first build output found, else the folder itself.
std::expected<std::filesystem::path, std::string> find_built_site(const std::filesystem::path& folder,
                                                                  const std::optional<std::string>& sub_path);

// worker.config.json and bundle/index.js, both files.
bool is_worker_build(const std::filesystem::path& folder);

// Hidden names (".well-known" aside), dependency and cache folders, key and certificate files,
// and any path with a root, "." or ".." component. Meant for paths relative to the site.
bool is_unpublishable_path(const std::filesystem::path& path);

// Whether some step of `relative`, walked down from `folder`, is a symbolic link.
bool passes_through_link(const std::filesystem::path& folder, const std::filesystem::path& relative);

}  // namespace vorn
