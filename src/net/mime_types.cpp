/*
 * Finds a file's media type in a compiled-in table keyed by lower-case extension. A name is cut
 * down to its last path segment, then to the text after that segment's last dot, lowered, and
 * searched for by halving. Each step that finds nothing usable ends in the same fallback, so a
 * caller gets a type for any input, the empty name included.
 */
#include "net/mime_types.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace vorn {

namespace {

// Sorted by extension, for a binary search.
constexpr std::pair<std::string_view, std::string_view> known[] = {
    {"3gp", "video/3gpp"},          {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},           {"apng", "image/apng"},
    {"avi", "video/x-msvideo"},      {"avif", "image/avif"},
    {"bin", "application/octet-stream"}, {"bmp", "image/bmp"},
    {"cjs", "text/javascript"},     {"css", "text/css"},
    {"csv", "text/csv"},            {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eot", "application/vnd.ms-fontobject"}, {"epub", "application/epub+zip"},
    {"flac", "audio/flac"},         {"geojson", "application/geo+json"},
    {"gif", "image/gif"},           {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},    {"gz", "application/gzip"},
    {"heic", "image/heic"},         {"htm", "text/html"},
    {"html", "text/html"},          {"ico", "image/vnd.microsoft.icon"},
    {"ics", "text/calendar"},       {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},          {"js", "text/javascript"},
    {"json", "application/json"},   {"jsonld", "application/ld+json"},
    {"m4a", "audio/mp4"},           {"manifest", "text/cache-manifest"},
    {"map", "application/json"},    {"md", "text/markdown"},
    {"mid", "audio/midi"},          {"midi", "audio/midi"},
    {"mjs", "text/javascript"},     {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},          {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},         {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},           {"ogv", "video/ogg"},
    {"otf", "font/otf"},            {"pdf", "application/pdf"},
    {"png", "image/png"},           {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rss", "application/rss+xml"}, {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},       {"svgz", "image/svg+xml"},
    {"tar", "application/x-tar"},   {"tif", "image/tiff"},
    {"tiff", "image/tiff"},         {"toml", "application/toml"},
    {"ts", "video/mp2t"},           {"tsv", "text/tab-separated-values"},
    {"ttf", "font/ttf"},            {"txt", "text/plain"},
    {"vtt", "text/vtt"},            {"wasm", "application/wasm"},
    {"wav", "audio/wav"},           {"weba", "audio/webm"},
    {"webm", "video/webm"},         {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},         {"woff", "font/woff"},
    {"woff2", "font/woff2"},        {"xhtml", "application/xhtml+xml"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},     {"yaml", "application/yaml"},
    {"yml", "application/yaml"},    {"zip", "application/zip"},
};

// The search below relies on this order, so an entry put in the wrong place stops the build. Order
// is by character: digits come before letters ("7z" before "aac") and a shorter key before its
// extension ("htm" before "html"). Two equal keys would still pass.
static_assert(std::ranges::is_sorted(known, {}, &std::pair<std::string_view, std::string_view>::first));

}  // namespace

// The returned view points at a string literal, so it outlives both the argument and the lowered
// copy made here.
std::string_view mime_type_for_name(std::string_view file_name) {
  constexpr std::string_view fallback = "application/octet-stream";
  // Cutting the directories off first keeps their dots out of the search: "v1.2/readme" leaves
  // "readme", which has no extension.
  const auto slash = file_name.find_last_of('/');
  const auto last = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  // Only the last dot counts, so "site.tar.gz" is looked up as "gz". A name ending in a dot gives
  // an empty extension, which matches no entry.
  const auto dot = last.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return fallback;  // ".env" has no extension
  std::string extension(last.substr(dot + 1));
  // The parameter is unsigned because std::tolower is undefined for negative values, which bytes
  // of non-ASCII names can be where char is signed.
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto found = std::ranges::lower_bound(known, std::string_view(extension), {}, &std::pair<std::string_view, std::string_view>::first);
  // lower_bound gives the first key not less than the extension, not necessarily an equal one:
  // "jpf" lands on "jpg". The end test must come first, since "zzz" lands past the last entry.
  if (found == std::end(known) || found->first != extension) return fallback;
  return found->second;
}

}  // namespace vorn
