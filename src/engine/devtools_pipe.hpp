#pragma once
// The browser's DevTools pipe before the engine exists: the handshake that proves Chrome answers
// and turns its downloads off, run on the raw pipe ends.
#include "core/json.hpp"
#include "platform/child_process.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <variant>

namespace vorn::engine {

struct PipeEnds {
  OwnedFd to_chrome;    // Chrome reads commands here
  OwnedFd from_chrome;  // Chrome writes answers and events here
};

struct PipeReady {
  Json version;  // the Browser.getVersion result
  PipeEnds pipe;
  std::string leftover;  // bytes read past the last answer, for the engine
};
struct ChromeExited {};
// Ready, Chrome exited first, or a failure sentence ("Chrome didn't answer", "Chrome stopped as it started").
using HandshakeOutcome = std::variant<PipeReady, ChromeExited, std::string>;

inline constexpr std::string_view chrome_silent = "Chrome didn't answer";
inline constexpr std::string_view chrome_stopped = "Chrome stopped as it started";

// `chrome_exited` must not block; it is asked every 0.2 seconds while the calls run.
boost::asio::awaitable<HandshakeOutcome> open_devtools_pipe(PipeEnds pipe, std::function<bool()> chrome_exited,
                                                            std::chrono::steady_clock::duration limit);

}  // namespace vorn::engine
