#pragma once
// The service's live feeds: an assistant's event stream and the live view of a browser an
// assistant handed over. Each open feed is one task that connects, reads server-sent events,
// reconnects after a pause, and reports only through its sink. The tasks sit in two registries
// of the state so that a feed can be replaced, closed, or all of them stopped at once.
#include "account/sign_out.hpp"
#include "account/stores.hpp"
#include "core/locked.hpp"
#include "ground/commands.hpp"
#include "ground/events.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vorn {

class HttpClient;

struct StreamTimings {
  // A connection that sends nothing for this long is broken; also the bound on its answer's head.
  std::chrono::milliseconds silence{std::chrono::seconds(45)};
  // The pauses between attempts are multiples of this.
  std::chrono::milliseconds retry_unit{std::chrono::seconds(1)};
};

using StreamClientMaker = std::function<std::expected<std::shared_ptr<HttpClient>, std::string>()>;

// What a stream task needs: the service address taken when the feed was opened, the shared
// client (for token refreshes), the session store, and how each attempt's client is built.
struct StreamSource {
  std::string server;
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<SessionStore> store;
  StreamClientMaker stream_client;
  StreamTimings timings;
};

// More than this much text waiting for its blank line ends a connection.
inline constexpr std::size_t stream_pending_limit = 8 * 1024 * 1024;

// Pauses in retry units: assistant stream 1, 2, 4, 8, 16, 30, 30, ... after its n-th failure in a
// row (n from 1); live view 2 to the power of its failure count, the exponent capped at 4.
unsigned agent_retry_units(unsigned failures_in_a_row);
unsigned live_retry_units(unsigned failures_in_a_row);

// Reconnects until it is stopped or the session is gone.
boost::asio::awaitable<void> agent_events_task(StreamSource source, std::string agent_id,
                                               std::shared_ptr<AgentStreamSink> sink);
// Ends on a refusal, when the hand-over ends, when the session is gone, or after seven failed
// attempts in a row.
boost::asio::awaitable<void> browser_live_task(StreamSource source, std::string agent_id, std::string sid,
                                               std::shared_ptr<LiveViewSink> sink);

// "/agents/{agent}/proxy/browser/live/{sid}" for a safe assistant id and a browser id.
std::optional<std::string> browser_live_path(const std::string& agent_id, const std::string& sid);

// Removes the key and stops its task; a key that is not there does nothing.
void remove_stream(StreamRegistry& registry, const std::string& key);

// The source of a feed opened now against the state's service address.
StreamSource stream_source(const AppState& st, boost::asio::any_io_executor executor, StreamTimings timings = {});

// The bodies of `events_open` and `browser_live_open`: any earlier feed of the key is stopped
// before the new one starts.
std::expected<void, std::string> open_agent_stream(AppState& st, boost::asio::any_io_executor executor,
                                                   StreamSource source, const std::string& agent_id,
                                                   std::shared_ptr<AgentStreamSink> sink);
std::expected<void, std::string> open_live_stream(AppState& st, boost::asio::any_io_executor executor,
                                                  StreamSource source, const std::string& agent_id,
                                                  const std::string& sid, std::shared_ptr<LiveViewSink> sink);

CommandResult events_open_command(CommandContext& ctx);
CommandResult events_close_command(CommandContext& ctx);
CommandResult browser_live_open_command(CommandContext& ctx);
CommandResult browser_live_close_command(CommandContext& ctx);

}  // namespace vorn
