// The link's binary frames, control messages and request payloads; a frame written reads back.
#include "link/link_frame.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vorn::read_link_frame(bytes);
  vorn::read_link_control(bytes);
  vorn::read_link_request(bytes);
  if (size >= vorn::link_header_bytes) {
    const std::uint8_t kind = data[0];
    // The id is little-endian: bytes 01 02 00 00 give 0x0201. The last byte is widened before its
    // shift, since 128 or more moved up 24 bits overflows int.
    const std::uint32_t id = data[1] | data[2] << 8 | data[3] << 16 | std::uint32_t(data[4]) << 24;
    const std::string_view payload = bytes.substr(vorn::link_header_bytes);
    const std::string written = vorn::link_frame(kind, id, payload);
    auto read = vorn::read_link_frame(written);
    // A failed read is tested first, so the fields are compared only when a frame exists.
    if (!read || read->kind != kind || read->id != id || read->payload != payload) std::abort();
  }
  return 0;
}
