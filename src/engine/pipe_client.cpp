#include "engine/engine_links.hpp"

#include "core/race.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn::engine {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;

namespace {

constexpr std::size_t read_chunk = 65536;
// The writer stops taking frames while this much waits to be written.
constexpr std::size_t write_backlog = 4 * 1024 * 1024;

// Hands parsed messages to the loop, waiting for room; false once the loop has gone.
asio::awaitable<bool> deliver(std::deque<PipeMessage>& parsed, EngineLinks& links) {
  while (!parsed.empty()) {
    auto [error] = co_await links.inbound.async_send(boost::system::error_code{}, std::move(parsed.front()),
                                                     asio::as_tuple(asio::use_awaitable));
    parsed.pop_front();
    if (error) co_return false;
    links.wake_loop();
  }
  co_return true;
}

asio::awaitable<void> read_pipe(stream_descriptor& from_chrome, std::string leftover, EngineLinks& links) {
  FrameBuffer buffer;
  std::deque<PipeMessage> parsed;
  bool framing_sound = split_frames(buffer, leftover, parsed);
  std::string chunk(read_chunk, '\0');
  while (framing_sound) {
    if (!co_await deliver(parsed, links)) co_return;
    auto [error, got] = co_await from_chrome.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (error || got == 0) co_return;
    framing_sound = split_frames(buffer, std::string_view(chunk).substr(0, got), parsed);
  }
  // Broken framing: what was parsed (the marker last) still goes; the pipe is read no more.
  co_await deliver(parsed, links);
}

// Reads until Chrome's side ends (or the loop has gone), then tells the loop, after everything
// already read.
asio::awaitable<void> read_then_mark_end(stream_descriptor& from_chrome, std::string leftover, EngineLinks& links) {
  co_await read_pipe(from_chrome, std::move(leftover), links);
  co_await links.inbound.async_send(boost::system::error_code{}, PipeEnded{}, asio::as_tuple(asio::use_awaitable));
  links.wake_loop();
}

asio::awaitable<void> write_pipe(stream_descriptor& to_chrome, stream_descriptor& from_chrome, EngineLinks& links) {
  std::string pending;
  bool last = false;  // the loop has ended: write what is queued, then stop
  auto take = [&](boost::system::error_code error, std::string frame) {
    if (error || frame.empty()) last = true;
    else pending += frame;
  };
  for (;;) {
    if (pending.empty()) {
      if (last) co_return;
      auto [error, frame] = co_await links.outbound.async_receive(asio::as_tuple(asio::use_awaitable));
      take(error, std::move(frame));
      continue;
    }
    while (!last && pending.size() < write_backlog && links.outbound.try_receive(take)) {
    }
    auto [error, written] = co_await to_chrome.async_write_some(asio::buffer(pending), asio::as_tuple(asio::use_awaitable));
    if (error) {
      // Chrome no longer reads: stop reading too, so the loop hears the pipe has ended.
      boost::system::error_code ignored;
      from_chrome.close(ignored);
      co_return;
    }
    pending.erase(0, written);
  }
}

}  // namespace

asio::awaitable<void> cdp_client_task(PipeEnds pipe, std::string leftover, std::shared_ptr<EngineLinks> links) {
  auto executor = co_await asio::this_coro::executor;
  stream_descriptor to_chrome(executor, pipe.to_chrome.release());
  stream_descriptor from_chrome(executor, pipe.from_chrome.release());
  // Side by side, neither cancelling the other: the writer writes what the loop sends until the loop
  // has ended, even after Chrome's side was read to its end, so no command the loop queued for the
  // events it still handles is refused.
  co_await all_of(read_then_mark_end(from_chrome, std::move(leftover), *links), write_pipe(to_chrome, from_chrome, *links));
}

}  // namespace vorn::engine
