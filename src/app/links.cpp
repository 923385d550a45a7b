/*
 * Decides which addresses may be opened in the user's browser: full web links, and paths joined to
 * a given server address. Both checks refuse control characters before the address is used.
 */
#include "app/links.hpp"

#include "core/url.hpp"

namespace vorn {
namespace {

constexpr std::size_t max_link_bytes = 4096;

// Code points below 32 and from 127 to 159 (C1 controls arrive as the bytes C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
  }
  return false;
}

}  // namespace

std::expected<std::string, std::string> web_link_to_open(std::string_view text) {
  const std::string refused = "Only web addresses open in the browser";
  if (text.size() > max_link_bytes || has_control_character(text)) return std::unexpected(refused);
  auto url = parse_url(text);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty() ||
      !url->username.empty() || !url->password.empty())
    return std::unexpected(refused);
  return url->href();
}

std::expected<std::string, std::string> vorn_page_address(std::string_view server, std::string_view path) {
  // A leading "//" is refused, and so is ".." anywhere, even inside a name such as /a..b.
  if (path.empty() || !path.starts_with('/') || path.starts_with("//") || path.find("..") != std::string_view::npos ||
      has_control_character(path))
    return std::unexpected("not a Vorn page");
  return std::string(server) + std::string(path);
}

}  // namespace vorn
