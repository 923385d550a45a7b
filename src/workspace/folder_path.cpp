#include "workspace/folder_path.hpp"

#include "core/utf8.hpp"

#include <algorithm>

namespace vorn {

namespace fs = std::filesystem;

namespace {

const std::string outside = "path must be inside the folder";

}  // namespace

bool lies_within(const fs::path& root, const fs::path& inside) {
  auto r = root.begin();
  auto i = inside.begin();
  for (; r != root.end(); ++r, ++i) {
    if (r->empty() && std::next(r) == root.end()) break;  // a final separator of the root
    if (i == inside.end() || *r != *i) return false;
  }
  return true;
}

std::expected<fs::path, std::string> resolve_in_folder(const fs::path& folder, std::string_view relative) {
  const auto trimmed = trim_unicode_space(relative);
  if (trimmed.starts_with('/') || trimmed.starts_with('\\') || trimmed.find('\0') != std::string_view::npos)
    return std::unexpected(outside);
  const fs::path rel{std::string(trimmed)};
  for (const auto& part : rel) {
    if (part == ".." || part.has_root_directory()) return std::unexpected(outside);
  }
  std::error_code ec;
  const auto root = fs::canonical(folder, ec);
  if (ec) return std::unexpected(std::string("the folder is no longer there"));
  if (trimmed.empty()) return root;
  const auto target = fs::canonical(root / rel, ec);
  if (ec) return std::unexpected(std::string("no such file"));
  if (!lies_within(root, target)) return std::unexpected(outside);
  return target;
}

}  // namespace vorn
