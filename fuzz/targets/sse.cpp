// Server-sent events: any bytes, whole or cut at any offset, give the same events, except a cut
// between CR and LF, which by design counts as two line ends (each chunk is normalised alone).
#include "net/sse.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string whole_pending;
  auto whole = vorn::sse_parse(whole_pending, text);
  const std::size_t cut = data[0] % (text.size() + 1);
  const bool cr_lf_cut = cut > 0 && cut < text.size() && text[cut - 1] == '\r' && text[cut] == '\n';
  std::string split_pending;
  auto split = vorn::sse_parse(split_pending, text.substr(0, cut));
  auto rest = vorn::sse_parse(split_pending, text.substr(cut));
  split.insert(split.end(), rest.begin(), rest.end());
  if (!cr_lf_cut && (split != whole || split_pending != whole_pending)) std::abort();
  return 0;
}
