#pragma once
// A project computer's own event stream, followed while the interface shows the project: one
// task per project that connects, passes each event on, and tries again after a growing pause;
// and the project's preview opened in the browser already signed in.
#include "account/boxes.hpp"
#include "ground/events.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace vorn {

struct BoxStreamTimings {
  std::chrono::milliseconds retry_unit{std::chrono::seconds(1)};  // pauses are 1, 2, 4 ... 30 units
  std::chrono::milliseconds head{std::chrono::seconds(30)};
  std::chrono::milliseconds idle{std::chrono::seconds(120)};
};

using BoxStreamClientMaker = std::function<std::expected<std::shared_ptr<HttpClient>, std::string>()>;

inline constexpr std::size_t box_stream_text_limit = 33'554'432;
inline constexpr std::size_t box_stream_leftover_limit = 16;

// Length of the longest prefix of `bytes` that is whole, valid UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes);

// Runs until aborted, or until the service refuses the project (401, 404, 409).
boost::asio::awaitable<void> box_events_task(BoxAccess access, std::string pid, std::shared_ptr<BoxSink> sink,
                                             BoxStreamClientMaker make_client, BoxStreamTimings timings = {});

// Any earlier stream of the project is stopped before the new one starts.
std::expected<void, std::string> open_box_stream(BoxAccess access, boost::asio::any_io_executor executor,
                                                 const std::string& pid, std::shared_ptr<BoxSink> sink,
                                                 BoxStreamClientMaker make_client, BoxStreamTimings timings = {});

CommandResult box_events_open_command(CommandContext& ctx);
CommandResult box_events_close_command(CommandContext& ctx);
boost::asio::awaitable<CommandResult> box_preview_open_command(CommandContext& ctx);

}  // namespace vorn
