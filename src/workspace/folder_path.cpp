#include "workspace/folder_path.hpp"

#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "platform/beneath.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace vorn {

namespace fs = std::filesystem;

namespace {

const std::string outside = "path must be inside the folder";

// The relative path trimmed, or the refusal of a path that names a place outside by its form.
std::expected<std::string_view, std::string> confined_form(std::string_view relative) {
  const auto trimmed = trim_unicode_space(relative);
  if (trimmed.starts_with('/') || trimmed.starts_with('\\') || trimmed.find('\0') != std::string_view::npos)
    return std::unexpected(outside);
  for (const auto& part : fs::path{std::string(trimmed)}) {
    if (part == ".." || part.has_root_directory()) return std::unexpected(outside);
  }
  return trimmed;
}

// A confined relative path as the place it names: no ".", no doubled or trailing separator.
fs::path below_folder_form(std::string_view confined) {
  fs::path normal = fs::path(std::string(confined)).lexically_normal();
  if (!normal.empty() && normal.filename().empty()) normal = normal.parent_path();
  if (normal == ".") normal.clear();
  return normal;
}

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
  const auto trimmed = confined_form(relative);
  if (!trimmed) return std::unexpected(trimmed.error());
  const fs::path rel{std::string(*trimmed)};
  std::error_code ec;
  const auto root = fs::canonical(folder, ec);
  if (ec) return std::unexpected(std::string("the folder is no longer there"));
  if (trimmed->empty()) return root;
  const auto target = fs::canonical(root / rel, ec);
  if (ec) return std::unexpected(std::string("no such file"));
  if (!lies_within(root, target)) return std::unexpected(outside);
  return target;
}

std::expected<OpenedInFolder, std::string> open_in_folder(int folder, std::string_view relative, int flags) {
  const auto trimmed = confined_form(relative);
  if (!trimmed) return std::unexpected(trimmed.error());
  OpenedInFolder opened;
  // Looked up with O_PATH, which opens nothing: only a folder or a regular file is opened after.
  const int look_up = O_PATH | (flags & (O_NOFOLLOW | O_DIRECTORY));
  // Most paths pass no link: then the entry lies exactly where the path says, and neither the
  // folder's place nor the entry's needs reading back from /proc.
  auto fd = open_beneath_without_links(folder, *trimmed, look_up);
  if (fd) {
    opened.within = below_folder_form(*trimmed);
  } else {
    if (fd.error() == ENOENT || fd.error() == ENOTDIR) return std::unexpected(std::string("no such file"));
    auto root = descriptor_path(folder);
    if (!root) return std::unexpected(std::string("the folder is no longer there"));
    fd = open_beneath(folder, *trimmed, look_up);
    if (!fd) return std::unexpected(fd.error() == EXDEV ? outside : std::string("no such file"));
    auto path = descriptor_path(fd->get());
    if (!path) return std::unexpected(std::string("no such file"));
    if (!lies_within(*root, *path)) return std::unexpected(outside);
    opened.within = path->lexically_relative(*root);
    if (opened.within == ".") opened.within.clear();
  }
  auto entry = open_entry_through(std::move(*fd), flags | O_NOCTTY);
  if (!entry) return std::unexpected(entry.error() == ENOENT ? std::string("no such file") : os_error_text(entry.error()));
  opened.fd = std::move(entry->fd);
  opened.info = entry->info;
  return opened;
}

}  // namespace vorn
