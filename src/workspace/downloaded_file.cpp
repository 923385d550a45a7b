/*
 * Gives a remote file a local name and opens a file only once its origin is recorded on it. Naming
 * makes the text valid UTF-8 first, then works on whole code points, so neither replacing nor
 * shortening splits a character. Opening stops at the first step that fails.
 */
#include "workspace/downloaded_file.hpp"

#include "core/utf8.hpp"

#include <sys/xattr.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace vorn {

namespace {

constexpr std::size_t name_limit = 120;

// One code point with the bytes it was written in; the text is valid UTF-8.
struct Piece {
  // Views into the text given to `code_points`, which must outlive the pieces.
  std::uint32_t code;
  std::string_view bytes;
};

std::vector<Piece> code_points(std::string_view text) {
  std::vector<Piece> pieces;
  for (std::size_t at = 0; at < text.size();) {
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    length = std::min(length, text.size() - at);
    // The shift leaves just the lead byte's payload bits: for C3 A9 the mask is 0x1F, giving 3,
    // and the next byte makes it 0xE9.
    std::uint32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    pieces.push_back({code, text.substr(at, length)});
    at += length;
  }
  return pieces;
}

std::string joined(std::span<const Piece> pieces) {
  std::string out;
  for (const auto& piece : pieces) out += piece.bytes;
  return out;
}

}  // namespace

std::string safe_file_name(std::string_view remote) {
  std::string text = utf8_lossy(remote);
  // Either separator cuts, so "a/b\c.txt" gives "c.txt"; a name ending in one leaves nothing and
  // becomes "file".
  auto cut = text.find_last_of("/\\");
  std::string name = cut == std::string::npos ? text : text.substr(cut + 1);

  std::string cleaned;
  for (const auto& piece : code_points(name)) {
    bool control = piece.code < 32 || (piece.code >= 127 && piece.code <= 159);
    cleaned += control || piece.code == ':' ? std::string_view("_") : piece.bytes;
  }
  std::string_view rest = trim_unicode_space(cleaned);
  while (!rest.empty() && (rest.front() == '.' || rest.front() == '-')) rest.remove_prefix(1);

  auto pieces = code_points(rest);
  if (pieces.size() > name_limit) {
    auto dot = std::ranges::find(pieces.rbegin(), pieces.rend(), std::uint32_t('.'), &Piece::code);
    // Counted from the end with its dot: 200 code points ending in ".pdf" give 4, so the first 116
    // are kept before it.
    std::size_t extension = dot == pieces.rend() ? 0 : static_cast<std::size_t>(dot - pieces.rbegin()) + 1;
    // An extension that fills the limit would leave no room for the stem and make the subtraction
    // below wrap; the name is then simply cut at 120.
    if (extension >= name_limit) extension = 0;
    std::vector<Piece> kept(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(name_limit - extension));
    kept.insert(kept.end(), pieces.end() - static_cast<std::ptrdiff_t>(extension), pieces.end());
    pieces = std::move(kept);
  }
  std::string result = joined(pieces);
  return result.empty() ? "file" : result;
}

std::expected<void, std::string> open_in_default_app(const std::filesystem::path& path, std::string_view origin,
                                                     Opener& opener) {
  if (!path.is_absolute()) return std::unexpected(std::string("Vorn couldn't keep a copy of the file to open"));
  // Set before opening, so the application never gets an unmarked file; a file system that refuses
  // the attribute ends the attempt here.
  if (setxattr(path.c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0) != 0)
    return std::unexpected(
        std::string("Vorn couldn't mark the file as downloaded, so it wasn't opened. Download it instead."));
  auto opened = opener.open_file(path);
  if (opened) return {};
  if (opened.error().no_application)
    return std::unexpected(std::string("This computer has no app set to open this kind of file. Download it instead."));
  return std::unexpected("Vorn couldn't open the file: " + opened.error().sentence);
}

}  // namespace vorn
