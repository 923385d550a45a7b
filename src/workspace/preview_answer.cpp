/*
 * Turns a request's host, method and target into a status with either a short text or an open file
 * descriptor and its size. The host is checked first, then the method; after that the decoded path
 * is tried as a file, as a folder with an index page, as a page without its extension, and last as
 * a route of a single-page site. Files are opened relative to the site's folder descriptor, and
 * each one found passes through the same publishing check before it is handed out. No file
 * contents are read here, and nothing is kept between requests.
 */
#include "workspace/preview_answer.hpp"

#include "core/url.hpp"
#include "core/utf8.hpp"
#include "net/mime_types.hpp"
#include "workspace/built_site.hpp"
#include "workspace/folder_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <utility>

namespace vorn {

namespace fs = std::filesystem;

namespace {

// The rows a built site commonly needs, settled here; other extensions go to the shared table.
constexpr std::pair<std::string_view, std::string_view> site_types[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"xhtml", "application/xhtml+xml"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"jsx", "text/javascript"},
    {"mjs", "application/javascript"},
    {"json", "application/json"},
    {"map", "text/plain"},
    {"webmanifest", "application/manifest+json"},
    {"wasm", "application/wasm"},
    {"txt", "text/plain"},
    {"md", "text/markdown"},
    {"csv", "text/csv"},
    {"xml", "text/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"apng", "image/apng"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"woff", "application/font-woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "application/font-sfnt"},
    {"eot", "application/vnd.ms-fontobject"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mov", "video/quicktime"},
    {"ts", "video/vnd.dlna.mpeg-tts"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},
};

// The extension is compared without its dot and in lower case, so "Logo.PNG" is looked up as "png"
// and gives image/png.
std::string media_type(const fs::path& file) {
  std::string extension = file.extension().string();
  if (extension.empty() || !is_valid_utf8(extension)) return "application/octet-stream";
  extension.erase(0, 1);
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [known, type] : site_types)
    if (known == extension) return std::string(type);
  return std::string(mime_type_for_name(file.filename().string()));
}

PreviewAnswer text_answer(unsigned status, std::string text) {
  return {.status = status, .content_type = "text/plain; charset=utf-8", .body = std::move(text)};
}
PreviewAnswer not_found() { return text_answer(404, "not found"); }

std::optional<OpenedInFolder> lookup(const PreviewSite& site, const std::string& relative) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a pipe; callers check the
  // file type only afterwards. Every failure becomes an empty result, so a refused path looks the
  // same as a missing one.
  auto opened = open_in_folder(site.fd.get(), relative, O_RDONLY | O_NONBLOCK);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

std::optional<OpenedInFolder> regular_file_in(const PreviewSite& site, const std::string& relative) {
  auto found = lookup(site, relative);
  if (found && S_ISREG(found->info.st_mode)) return found;
  return std::nullopt;
}

PreviewAnswer serve_file(OpenedInFolder file) {
  // The check and the media type use the path reported by the opening, not the text of the
  // request. A withheld file gets the same 404 as a missing one.
  if (is_unpublishable_path(file.within)) return not_found();
  return {.status = 200,
          .content_type = media_type(file.within),
          .file = true,
          .descriptor = std::move(file.fd),
          .size = static_cast<std::uint64_t>(file.info.st_size)};
}

// What the preview answers for one request target.
PreviewAnswer answer_target(const PreviewSite& site, std::string_view method, std::string_view target) {
  if (method != "GET" && method != "HEAD") return text_answer(405, "read-only preview");
  // The query is cut off before decoding, so an encoded question mark stays part of the name:
  // "/a%3Fb?x=1" becomes "/a?b".
  std::string rel = percent_decode(target.substr(0, target.find_first_of("?#")));
  if (!is_valid_utf8(rel)) return not_found();
  // All leading slashes go, which makes the path relative to the site: "//docs/" becomes "docs/"
  // and then "docs/index.html", while "/" ends up as "index.html".
  rel.erase(0, rel.find_first_not_of('/') == std::string::npos ? rel.size() : rel.find_first_not_of('/'));
  if (rel.empty() || rel.ends_with('/')) rel += "index.html";

  if (auto found = lookup(site, rel)) {
    if (S_ISREG(found->info.st_mode)) return serve_file(std::move(*found));
    if (S_ISDIR(found->info.st_mode)) {
      if (auto index = regular_file_in(site, rel + "/index.html")) return serve_file(std::move(*index));
      // A folder without an index page ends here and does not reach the single-page fallback.
      return not_found();
    }
  }
  const auto slash = rel.rfind('/');
  const std::string_view last = std::string_view(rel).substr(slash == std::string::npos ? 0 : slash + 1);
  // A dot in the last step marks a file name, so a missing "js/app.js" gets a 404 instead of an
  // HTML page that the browser would take for a script. Dots in earlier steps do not count:
  // "v1.2/users" goes on.
  if (last.find('.') != std::string_view::npos) return not_found();
  if (auto page = regular_file_in(site, rel + ".html")) return serve_file(std::move(*page));
  // Without this walk, a path such as "docs/../x" that could not be opened would still be answered
  // with the main page and status 200.
  for (std::size_t start = 0; start <= rel.size();) {
    const auto end = std::min(rel.find('/', start), rel.size());
    if (std::string_view(rel).substr(start, end - start) == "..") return not_found();
    start = end + 1;
  }
  // A route known only to the page's own script, such as "settings/profile", gets the root page
  // with status 200.
  if (auto index = regular_file_in(site, "index.html")) return serve_file(std::move(*index));  // single-page fallback
  return not_found();
}

}  // namespace

// The match is exact and includes the port: for port 8080, "localhost:8080" passes, but
// "localhost" alone does not. A foreign name that resolves to this machine still arrives in the
// Host header as itself and is turned away.
bool preview_addressed_here(std::string_view host, unsigned short port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

PreviewAnswer answer_preview_request(const PreviewSite& site, unsigned short port, std::string_view host,
                                     std::string_view method, std::string_view target) {
  if (!preview_addressed_here(host, port)) return text_answer(421, "not this server's address");
  return answer_target(site, method, target);
}

}  // namespace vorn
