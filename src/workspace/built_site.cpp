#include "workspace/built_site.hpp"

#include "workspace/folder_path.hpp"
#include "core/utf8.hpp"
#include "workspace/credential_files.hpp"

#include <array>

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view worker_output = ".cloudflare/output/v1/workers/default";
constexpr std::array<std::string_view, 5> build_folders{"out", "dist", "build", "public", "_site"};
constexpr std::array<std::string_view, 5> key_suffixes{".pem", ".key", ".p12", ".pfx", ".p8"};

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The candidate inside root that holds an index.html file, unless it passes through a link.
std::optional<fs::path> build_folder(const fs::path& root, std::string_view name) {
  if (passes_through_link(root, fs::path(name))) return std::nullopt;
  auto found = resolve_in_folder(root, name);
  if (!found || !is_dir(*found)) return std::nullopt;
  auto index = resolve_in_folder(*found, "index.html");
  if (!index || !is_file(*index)) return std::nullopt;
  return *found;
}

}  // namespace

std::expected<fs::path, std::string> find_built_site(const fs::path& folder, const std::optional<std::string>& sub_path) {
  std::error_code ec;
  const auto root = fs::canonical(folder, ec);
  if (ec) return std::unexpected(std::string("the folder is no longer there"));

  const auto named = sub_path ? trim_unicode_space(*sub_path) : std::string_view();
  if (!named.empty() && named != ".") {
    auto resolved = resolve_in_folder(root, named);
    if (!resolved) return std::unexpected(resolved.error());
    if (passes_through_link(root, fs::path(std::string(named))))
      return std::unexpected(std::string("that folder is a link to somewhere else: choose the real folder"));
    if (!is_dir(*resolved)) return std::unexpected(std::string("choose a folder to publish"));
    return *resolved;
  }

  if (!passes_through_link(root, fs::path(worker_output))) {
    auto worker = resolve_in_folder(root, worker_output);
    if (worker && is_worker_build(*worker)) return *worker;
  }
  for (auto name : build_folders) {
    if (auto found = build_folder(root, name)) return *found;
  }
  if (is_file(root / "package.json"))
    return std::unexpected(std::string("This project hasn't been built yet. Ask the agent to build it, then try again."));
  auto index = resolve_in_folder(root, "index.html");
  if (index && is_file(*index)) return root;
  return std::unexpected(std::string(
      "No built site found: build it first (an index.html in dist/, build/, out/ or public/), or choose the folder to publish."));
}

bool is_worker_build(const fs::path& folder) {
  return is_file(folder / "worker.config.json") && is_file(folder / "bundle" / "index.js");
}

bool is_unpublishable_path(const fs::path& path) {
  const std::string& text = path.native();
  if (text.starts_with('/')) return true;
  if (text == "." || text.starts_with("./")) return true;
  for (const auto& part : path) {
    const std::string& name = part.native();
    if (name.empty() || name == "." || name == "/") continue;
    if (name == "..") return true;
    const auto shown = utf8_lossy(name);
    if (shown.starts_with('.') && shown != ".well-known") return true;
    if (shown == "node_modules" || shown == "__pycache__") return true;
  }
  // What the sandbox hides from the agent is never handed out either.
  if (is_credential_file_name(path.filename().native())) return true;
  const auto whole = lower_ascii(utf8_lossy(text));
  for (auto suffix : key_suffixes)
    if (whole.ends_with(suffix)) return true;
  return false;
}

bool passes_through_link(const fs::path& folder, const fs::path& relative) {
  fs::path walked = folder;
  for (const auto& part : relative) {
    if (part.empty()) continue;
    walked /= part;
    std::error_code ec;
    const auto status = fs::symlink_status(walked, ec);
    if (!ec && fs::is_symlink(status)) return true;
  }
  return false;
}

}  // namespace vorn
