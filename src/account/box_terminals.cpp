/*
 * Starts a shell on the project computer through two API calls, joins it over a WebSocket and
 * relays text until either side ends it. Input goes from the terminals map in BoxState into a
 * locked queue, and a timer on the socket's strand wakes the sender to drain it; output goes from
 * the reader straight to the BoxSink. The reader and the sender share one PtyRelay, whose end()
 * closes the queue, removes the map entry and reports the end. The map entry must be in place
 * before the relay starts.
 */
#include "account/box_terminals.hpp"

#include "account/auth_commands.hpp"
#include "account/box_calls.hpp"
#include "account/portal.hpp"
#include "config/app_identity.hpp"
#include "core/ids.hpp"
#include "core/url.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/runtime.hpp"
#include "net/websocket_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>

namespace vorn {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view not_started = "The project’s terminal didn’t start. Try again.";

// The input of one terminal: texts in the order they were queued, then closed by the owner, or
// refused once the relay has ended. `wake` reaches the relay on its strand.
struct PtyChannel {
  // Guards items, closed and ended. wake is set once before the channel is shared, and is called
  // after the lock is released.
  std::mutex lock;
  std::deque<std::string> items;
  bool closed = false;
  bool ended = false;
  std::function<void()> wake;

  // True means queued, not sent. Once ended is set nothing would drain the queue, so the text is
  // refused.
  bool push(std::string text) {
    {
      std::lock_guard hold(lock);
      if (ended) return false;
      items.push_back(std::move(text));
    }
    wake();
    return true;
  }
  // Texts already queued still go out, because send_inputs looks at closed after it finds the
  // queue empty.
  void close() {
    {
      std::lock_guard hold(lock);
      closed = true;
    }
    wake();
  }
  // Unlike close(), this makes send_inputs stop at once and leave queued texts unsent.
  void end() {
    {
      std::lock_guard hold(lock);
      ended = true;
    }
    wake();
  }
};

// Encodes byte by byte, so "a b/c" becomes "a+b%2Fc" and a two-byte UTF-8 character becomes two
// percent groups.
std::string form_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

PtyMessage closed_message(const std::string& term_id) { return PtyMessage{PtyMessage::Kind::closed, term_id, {}}; }
PtyMessage output_message(const std::string& term_id, std::string text) {
  return PtyMessage{PtyMessage::Kind::output, term_id, std::move(text)};
}

// One terminal's relay: its reader and its input sender run side by side on the socket's strand,
// and whichever ends the terminal first reports it, once.
struct PtyRelay {
  std::string term_id;
  std::shared_ptr<WebSocket> socket;
  std::shared_ptr<PtyChannel> channel;
  std::shared_ptr<BoxSink> sink;
  std::shared_ptr<BoxState> boxes;
  // A timer used as a wake-up signal: the sender waits on it and cancelling it resumes the sender.
  std::shared_ptr<asio::steady_timer> signal;
  // Needs no lock, as both coroutines that use it run on the same strand.
  bool ended = false;

  // Reached from both coroutines, so the flag lets the first call through and turns later ones
  // into nothing. Input is refused before the closed message goes out.
  void end() {
    if (ended) return;
    ended = true;
    channel->end();
    boxes->terminals.with([&](auto& terminals) { terminals.erase(term_id); });
    sink->pty(closed_message(term_id));
  }
};

// Takes one text per pass and sends it outside the lock, so push() isn't held up by the network.
// The order of the checks matters: ended beats everything, and queued text beats closed.
asio::awaitable<void> send_inputs(std::shared_ptr<PtyRelay> relay) {
  auto& channel = *relay->channel;
  for (;;) {
    std::optional<std::string> item;
    bool closed = false;
    bool ended = false;
    {
      std::lock_guard hold(channel.lock);
      if (!channel.items.empty()) {
        item = std::move(channel.items.front());
        channel.items.pop_front();
      }
      closed = channel.closed;
      ended = channel.ended;
    }
    if (ended) co_return;
    if (item) {
      if (!co_await relay->socket->send_text(*item)) {
        // Doesn't report the end itself; pty_pump does that once its read loop is over.
        relay->socket->drop();
        co_return;
      }
      continue;
    }
    if (closed) {
      // The terminal is over with the close; the computer's reply is awaited (within the
      // socket's closing limit) only to part cleanly, never before reporting "closed".
      relay->end();
      co_await relay->socket->close();
      relay->socket->drop();
      co_return;
    }
    // The wait has no deadline of its own. A push that lands after the queue was read can't be
    // missed: its cancel is posted to this strand and runs after this coroutine has suspended in
    // the wait.
    relay->signal->expires_at(asio::steady_timer::time_point::max());
    // as_tuple returns the cancellation as a value; otherwise each wake-up would be thrown as an
    // exception.
    co_await relay->signal->async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<void> pty_pump(std::shared_ptr<PtyRelay> relay) {
  // The sender gets its own share of the relay, so the relay lives until both coroutines have
  // finished.
  asio::co_spawn(co_await asio::this_coro::executor, send_inputs(relay), asio::detached);
  for (;;) {
    auto message = co_await relay->socket->read();
    if (message.kind == WsMessage::Kind::ended) break;
    // Text that arrives after a local close is dropped, so no output follows the closed message.
    if (message.kind == WsMessage::Kind::text && !relay->ended)
      relay->sink->pty(output_message(relay->term_id, std::move(message.text)));
  }
  relay->socket->drop();
  relay->end();
}

std::vector<HttpHeader> socket_headers(const BoxConnection& connection) {
  return {{"Authorization", "Bearer " + connection.token}, {"User-Agent", std::string(config::user_agent)}};
}

BoxRequest terminal_request(const BoxAccess& access, const std::string& pid, std::string path, BoxBody body,
                            bool ticket) {
  return BoxRequest{access, pid, "POST", std::move(path), std::move(body), 30s, ticket};
}

Json create_body() { return Json{{"command", "/bin/bash"}, {"args", Json::array({"-l"})}, {"title", "Vorn"}}; }

// Gives nothing for a missing member or one that isn't a string, so callers handle both as one
// failure.
std::optional<std::string> text_at(const std::string& bytes, const char* pointer) {
  const Json value = decode_box_body(bytes, false);
  const Json::json_pointer at(pointer);
  if (!value.contains(at) || !value.at(at).is_string()) return std::nullopt;
  return value.at(at).get<std::string>();
}

}  // namespace

std::optional<std::string> pty_socket_url(std::string_view code_origin, std::string_view terminal_id,
                                          std::string_view ticket) {
  if (!is_safe_id(terminal_id)) return std::nullopt;
  auto origin = parse_url(code_origin);
  if (!origin || (origin->scheme != "http" && origin->scheme != "https")) return std::nullopt;
  // The socket keeps the origin's level of encryption: https becomes wss and http becomes ws.
  const std::string scheme = origin->scheme == "https" ? "wss" : "ws";
  return scheme + "://" + origin->host_and_port() + "/api/pty/" + std::string(terminal_id) +
         "/connect?ticket=" + form_encode(ticket);
}

asio::awaitable<std::expected<std::string, ApiError>> open_box_terminal(BoxAccess access, asio::any_io_executor executor,
                                                                        std::string pid, std::shared_ptr<BoxSink> sink) {
  using Failure = std::unexpected<ApiError>;
  if (!is_project_id(pid)) co_return Failure(make_api_error(404, "no such project"));
  auto connection = co_await box_connection(access, pid);
  if (!connection) co_return Failure(connection.error());
  auto created = co_await box_request(terminal_request(access, pid, "/api/pty", create_body(), false));
  if (!created) co_return Failure(created.error());
  const auto remote_id = text_at(created->body, "/data/id");
  // The id comes from the computer's answer and is about to be joined into a request path, so its
  // form is checked first.
  if (!remote_id || !is_safe_id(*remote_id)) co_return Failure(box_error(502, std::string(not_started)));
  auto ticketed =
      co_await box_request(terminal_request(access, pid, "/api/pty/" + *remote_id + "/connect-token", BoxBody(), true));
  if (!ticketed) co_return Failure(ticketed.error());
  const auto ticket = text_at(ticketed->body, "/data/ticket");
  if (!ticket || ticket->empty()) co_return Failure(box_error(502, std::string(not_started)));
  const auto url = pty_socket_url(connection->code_origin, *remote_id, *ticket);
  if (!url) co_return Failure(box_error(502, std::string(not_started)));

  // The executor may run on several threads; the strand keeps the reader, the sender and the
  // timer's cancels from overlapping.
  auto strand = asio::make_strand(executor);
  auto socket = co_await WebSocket::connect(strand, *url, socket_headers(*connection), 30s);
  if (!socket) {
    if (socket.error() == WsConnectFailure::timed_out)
      co_return Failure(box_error(0, "The project didn’t answer. Check your connection and try again."));
    co_return Failure(box_error(502, std::string(not_started)));
  }
  // The interface knows the terminal by this new id; the computer's own id is used just for the
  // requests and the socket address.
  const std::string term_id = new_uuid();
  auto channel = std::make_shared<PtyChannel>();
  auto signal = std::make_shared<asio::steady_timer>(strand);
  // The weak pointer makes a late wake harmless once the relay and its timer are gone. The cancel
  // is posted because a timer must not be used from two threads at once.
  channel->wake = [strand, weak = std::weak_ptr(signal)]() mutable {
    asio::post(strand, [weak] {
      if (auto timer = weak.lock()) timer->cancel();
    });
  };
  // Registered before the relay is spawned. If the socket ended first, end() would find nothing to
  // erase and a dead entry would stay in the map.
  access.boxes->terminals.with([&](auto& terminals) {
    terminals[term_id] = BoxTerminal{pid, [channel](std::string text) { return channel->push(std::move(text)); },
                                     [channel] { channel->close(); }};
  });
  auto relay = std::make_shared<PtyRelay>(
      PtyRelay{term_id, std::shared_ptr<WebSocket>(std::move(*socket)), channel, std::move(sink), access.boxes, signal});
  asio::co_spawn(strand, pty_pump(std::move(relay)), asio::detached);
  co_return term_id;
}

// Exactly 65,536 bytes still pass. An unknown id and a channel that has ended give the same
// answer.
std::expected<void, std::string> send_pty_input(BoxState& boxes, const std::string& term_id, const std::string& text) {
  if (text.size() > pty_input_limit) return std::unexpected(std::string("That’s too much to paste into the terminal at once."));
  const bool queued = boxes.terminals.with([&](auto& terminals) {
    auto found = terminals.find(term_id);
    return found != terminals.end() && found->second.send(text);
  });
  if (!queued) return std::unexpected(std::string("The terminal has closed."));
  return {};
}

// The entry leaves the map first, so new input is refused from here on, and its close runs after
// the map access is over. An unknown id does nothing; the closed message comes from the relay.
void close_box_terminal(BoxState& boxes, const std::string& term_id) {
  auto removed = boxes.terminals.with([&](auto& terminals) {
    std::optional<BoxTerminal> taken;
    if (auto found = terminals.find(term_id); found != terminals.end()) {
      taken = std::move(found->second);
      terminals.erase(found);
    }
    return taken;
  });
  if (removed && removed->close) removed->close();
}

asio::awaitable<CommandResult> box_pty_open_command(CommandContext& ctx) {
  auto opened = co_await open_box_terminal(box_access(*ctx.st), ctx.app.runtime().executor(), ctx.args.text("pid"),
                                           box_sink(ctx.app));
  // The status is passed on so that a sign-out can be noticed before the error is returned.
  if (!opened) {
    const AccountHooks hooks = app_account_hooks(ctx.app);
    co_await check_signed_out(*ctx.st, hooks, opened.error().status);
    co_return std::unexpected(CommandError(opened.error()));
  }
  co_return Json(*opened);
}

CommandResult box_pty_input_command(CommandContext& ctx) {
  return to_response(send_pty_input(*ctx.st->boxes, ctx.args.text("termId"), ctx.args.text("data")));
}

CommandResult box_pty_close_command(CommandContext& ctx) {
  close_box_terminal(*ctx.st->boxes, ctx.args.text("termId"));
  return Json(nullptr);
}

}  // namespace vorn
