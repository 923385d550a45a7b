// The dedicated browser's proxy request heads and the addresses they name.
#include "browserhost/guard_head.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string head(reinterpret_cast<const char*>(data), size);
  vorn::parse_http_address(head);
  // A head runs up to and including its first blank line.
  if (auto end = head.find("\r\n\r\n"); end != std::string::npos) head.resize(end + 4);
  else head += "\r\n\r\n";
  vorn::parse_proxy_head(head);
  vorn::is_websocket_upgrade(head);
  return 0;
}
