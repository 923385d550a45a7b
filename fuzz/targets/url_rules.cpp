// Web addresses, site rules and the private-value search the browser's requests go through.
#include "core/url.hpp"
#include "net/site_rules.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vorn::parse_url(text);
  vorn::percent_decode(text);
  vorn::parse_query_pairs(text);
  vorn::is_web_address(vorn::parse_site_rule(text));
  const std::string host = vorn::normalize_host(text);
  // A normalised name stays as it is when normalised again (a bracketed literal is not a name:
  // its dots are not trimmed inside the brackets).
  if (text.find_first_of("[]") == std::string_view::npos && vorn::normalize_host(host) != host) std::abort();
  const auto half = text.substr(0, text.size() / 2);
  vorn::same_site(half, text.substr(half.size()));
  vorn::find_private_values(text, {std::string(half), "secret", "4111 1111 1111 1111"});
  return 0;
}
