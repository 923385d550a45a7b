#pragma once
// The one long-lived task that keeps the link for one assistant: it connects with a fresh token,
// refreshes the token once when refused, reconnects with back-off, answers pings, starts one task
// per request stream and writes their frames back, and publishes what happened in `LinkState`.
#include "account/access.hpp"
#include "link/link_clock.hpp"
#include "link/link_host.hpp"
#include "core/stop_signal.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vorn {

struct LinkTimings {
  std::chrono::milliseconds first_delay{std::chrono::seconds(1)};
  std::chrono::milliseconds max_delay{std::chrono::seconds(30)};
  std::chrono::milliseconds stable{std::chrono::seconds(30)};   // resets the delay and the refresh allowance
  std::chrono::milliseconds silence{std::chrono::seconds(60)};  // nothing received for this long drops it
  std::chrono::milliseconds connect_limit{std::chrono::seconds(20)};
};

// Where the link's bearer token comes from: the current one, and a refresh given the refused one.
struct LinkTokenSource {
  std::function<boost::asio::awaitable<TokenResult>()> current;
  std::function<boost::asio::awaitable<TokenResult>(std::string refused)> refresh;
};

inline constexpr std::size_t link_message_limit = 4'194'304;
inline constexpr std::size_t link_socket_buffer = 131'072;
inline constexpr std::size_t link_stream_limit = 256;
inline constexpr std::size_t link_input_frames = 256;
inline constexpr std::size_t link_frame_queue = 32;
inline constexpr std::size_t link_control_limit = 2'047;
inline constexpr std::chrono::milliseconds link_input_wait{250};
inline constexpr std::chrono::seconds link_close_wait{2};

struct LinkTaskSetup {
  boost::asio::any_io_executor executor;  // request streams run here; the link on a strand of it
  std::string url;                        // ws:// or wss://
  LinkTokenSource tokens;
  std::shared_ptr<LinkHost> host;
  std::shared_ptr<LinkState> state;
  StopSignal stop;
  LinkTimings timings;
  std::shared_ptr<LinkClock> clock = steady_link_clock();
};

// Starts the task; the answer is raised once it has ended (stopped, signed out, turned off or not
// allowed).
StopSignal start_link_task(LinkTaskSetup setup);

}  // namespace vorn
