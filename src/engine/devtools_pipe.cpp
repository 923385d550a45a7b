/*
 * Sends two DevTools commands in turn over NUL-terminated frames and races them against Chrome's
 * exit and a time limit. Both calls share one RawPipe, whose buffer keeps bytes that arrived
 * behind an answer, so the second call starts on what the first left. The descriptors move from
 * the caller's PipeEnds into asio streams and go back out in PipeReady on success; on other
 * outcomes the streams close them.
 */
#include "engine/devtools_pipe.hpp"

#include "core/race.hpp"
#include "engine/pipe_frames.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <expected>

namespace vorn::engine {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;

namespace {

constexpr std::size_t read_chunk = 65536;

struct RawPipe {
  stream_descriptor to_chrome;
  stream_descriptor from_chrome;
  FrameBuffer buffer;
};

// One command and its answer; events and other answers met on the way are dropped.
asio::awaitable<std::expected<Json, std::string>> pipe_call(RawPipe& pipe, std::uint64_t id, std::string_view method,
                                                            const Json& params) {
  std::string frame = command_frame(id, method, params);
  auto [write_error, written] =
      co_await asio::async_write(pipe.to_chrome, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
  if (write_error || written != frame.size()) co_return std::unexpected(std::string(chrome_stopped));
  std::string chunk(read_chunk, '\0');
  for (;;) {
    auto& bytes = pipe.buffer.bytes;
    // The search resumes where the last one ended: with 10 bytes and no NUL, scanned becomes 10,
    // so a long frame isn't searched again from its start after each read.
    std::size_t nul = bytes.find('\0', pipe.buffer.scanned);
    if (nul == std::string::npos) {
      // Checked only while no NUL is found, so it bounds an unfinished frame.
      if (bytes.size() > max_frame_bytes) co_return std::unexpected(std::string(chrome_silent));
      pipe.buffer.scanned = bytes.size();
      auto [read_error, got] =
          co_await pipe.from_chrome.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      if (read_error || got == 0) co_return std::unexpected(std::string(chrome_stopped));
      bytes.append(chunk, 0, got);
      continue;
    }
    auto message = parse_frame(std::string_view(bytes).substr(0, nul));
    // With the NUL at index 40 this drops 41 bytes. What followed moves to the front and may
    // already hold a whole frame, so scanning restarts at 0 before more is read.
    bytes.erase(0, nul + 1);
    pipe.buffer.scanned = 0;
    if (!message) co_return std::unexpected(std::string(chrome_stopped));
    if (!message->is_object()) continue;
    auto found = message->find("id");
    // Events have no id and are skipped here; the type test must come before the get.
    if (found == message->end() || !found->is_number_unsigned() || found->get<std::uint64_t>() != id) continue;
    auto result = message->find("result");
    // An answer with the right id but no result object, such as a DevTools error reply, fails the
    // call.
    if (result == message->end() || !result->is_object()) co_return std::unexpected(std::string(chrome_silent));
    co_return std::move(*result);
  }
}

Json deny_downloads() { return Json{{"behavior", "deny"}}; }

asio::awaitable<std::expected<Json, std::string>> handshake_calls(RawPipe& pipe) {
  auto version = co_await pipe_call(pipe, 1, "Browser.getVersion", Json::object());
  if (!version) co_return version;
  auto downloads = co_await pipe_call(pipe, 2, "Browser.setDownloadBehavior", deny_downloads());
  if (!downloads) co_return std::unexpected(downloads.error());
  co_return version;
}

// Finishes only once the process is gone; asking before the first wait catches an exit that has
// already happened.
asio::awaitable<void> watch_chrome(std::function<bool()> chrome_exited) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!chrome_exited()) {
    timer.expires_after(std::chrono::milliseconds(200));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<HandshakeOutcome> open_devtools_pipe(PipeEnds ends, std::function<bool()> chrome_exited,
                                                     std::chrono::steady_clock::duration limit) {
  auto executor = co_await asio::this_coro::executor;
  RawPipe pipe{stream_descriptor(executor, ends.to_chrome.release()), stream_descriptor(executor, ends.from_chrome.release()), {}};
  // The index follows the argument order: 0 calls, 1 exit, 2 limit. The calls hold a reference to
  // pipe, so it must live in this frame.
  auto outcome = co_await first_of(handshake_calls(pipe), watch_chrome(std::move(chrome_exited)), sleep_for(limit));
  if (outcome.index() == 1) co_return ChromeExited{};
  if (outcome.index() == 2) co_return std::string(chrome_silent);
  auto& answer = std::get<0>(outcome);
  if (!answer) co_return std::move(answer.error());
  // Releasing takes the descriptors from the streams without closing them, so they outlast this
  // coroutine.
  PipeReady ready{std::move(*answer), {OwnedFd(pipe.to_chrome.release()), OwnedFd(pipe.from_chrome.release())},
                  std::move(pipe.buffer.bytes)};
  co_return ready;
}

}  // namespace vorn::engine
