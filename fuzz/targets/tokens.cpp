// The stored session and the service's token answers; a stored session reads back as written.
#include "account/tokens.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vorn::parse_issued(text);
  auto tokens = vorn::parse_tokens(text);
  if (!tokens) return 0;
  auto again = vorn::parse_tokens(vorn::serialize_tokens(*tokens));
  if (!again || *again != *tokens) std::abort();
  return 0;
}
