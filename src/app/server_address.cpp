/*
 * Reduces a typed address to scheme, host and port, or returns a sentence saying what to fix. The
 * text is trimmed, given a scheme if it has none, parsed, and then checked part by part. The
 * result holds both the value to store and the address in use, which differ only for the built-in
 * service.
 */
#include "app/server_address.hpp"

#include "core/url.hpp"
#include "core/utf8.hpp"
#include "ground/settings.hpp"

#include <algorithm>
#include <array>

namespace vorn {
namespace {

std::string enter_address() { return "Enter the address of your Vorn, like " + std::string(example_server_address); }
std::string enter_just_address() {
  return "Enter just the address of your Vorn, like " + std::string(example_server_address);
}

// Folds only `text`, and only ASCII letters, so `prefix` must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::ranges::equal(text.substr(0, prefix.size()), prefix,
                            [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

}  // namespace

// The suffixes start with a dot, so "box.test" counts as local but "test" and "mytest" do not.
bool is_local_host(std::string_view host) {
  constexpr std::array<std::string_view, 3> hosts{"localhost", "127.0.0.1", "[::1]"};
  constexpr std::array<std::string_view, 3> suffixes{".localhost", ".test", ".local"};
  return std::ranges::find(hosts, host) != hosts.end() ||
         std::ranges::any_of(suffixes, [&](std::string_view suffix) { return host.ends_with(suffix); });
}

std::expected<ServerAddress, std::string> normalize_server_address(std::string_view typed) {
  auto text = trim_unicode_space(typed);
  // Blank input chooses the built-in service, while input of slashes alone, such as "//", is
  // refused below.
  if (text.empty()) return ServerAddress{std::nullopt, built_in_server_url()};
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.empty()) return std::unexpected(enter_address());
  std::string address(text);
  if (!starts_with_ignoring_case(address, "http://") && !starts_with_ignoring_case(address, "https://"))
    address = "https://" + address;

  auto url = parse_url(address);
  if (!url) return std::unexpected(enter_address());
  if ((url->path != "/" && !url->path.empty()) || url->query || url->fragment || !url->username.empty() ||
      !url->password.empty())
    return std::unexpected(enter_just_address());
  if (!url->host || url->host->empty()) return std::unexpected(enter_address());
  if (url->scheme == "http" && !is_local_host(*url->host)) return std::unexpected("Vorn needs a secure (https) address");
  if (url->scheme != "https" && url->scheme != "http") return std::unexpected(enter_address());

  // The parser has already lower-cased the host and dropped a default port.
  auto normalized = url->scheme + "://" + url->host_and_port();
  std::optional<std::string> stored;
  if (normalized != built_in_server_url()) stored = normalized;
  return ServerAddress{stored, normalized};
}

}  // namespace vorn
