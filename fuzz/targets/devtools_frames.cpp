// The DevTools pipe's NUL-delimited frames, arriving in pieces of any size.
#include "engine/pipe_frames.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the piece length, 1 to 64: 130 gives 130 % 64 + 1 = 3. The added 1 keeps
  // the loop advancing.
  const std::size_t piece = data[0] % 64 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  vorn::engine::FrameBuffer buffer;
  std::deque<vorn::engine::PipeMessage> out;
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    if (!vorn::engine::split_frames(buffer, bytes.substr(at, piece), out)) break;
  // The unsplit bytes are parsed too, even after splitting stopped early.
  vorn::engine::parse_frame(bytes);
  return 0;
}
