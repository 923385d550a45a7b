/*
 * Keeps a live event stream per project and turns its raw bytes into JSON values for a BoxSink.
 * Opening one files an abort handle in the shared BoxState under the project id; closing takes the
 * handle out and fires it. The task loops through connection, request, reading and pause, and
 * bytes pass through a UTF-8 cut, the event parser and the JSON parser on their way to the sink.
 * Abort is checked after the awaits that fetch a connection, open the stream and read a piece.
 */
#include "account/box_streams.hpp"

#include "account/auth_commands.hpp"
#include "account/box_calls.hpp"
#include "account/portal.hpp"
#include "account/stores.hpp"
#include "core/abortable_task.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/desktop.hpp"
#include "ground/runtime.hpp"
#include "net/http_client.hpp"
#include "net/sse.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

namespace asio = boost::asio;

namespace {

// Doubling gives 1, 2, 4, 8, 16 and then 32, which this cuts to 30.
constexpr unsigned delay_cap_units = 30;

// Until the body ends, a piece is late or fails, or a limit is passed; whether anything arrived.
asio::awaitable<bool> read_events(HttpStream& stream, const std::string& pid, BoxSink& sink,
                                  std::chrono::milliseconds idle) {
  bool arrived = false;
  std::string leftover;
  std::string pending;
  // Bytes of text since the parser last gave an event, so a stream that never completes one runs
  // into the limit below.
  std::size_t text_count = 0;
  for (;;) {
    auto piece = co_await stream.next(idle);
    if (co_await was_aborted()) co_return arrived;
    if (!piece || piece->empty()) co_return arrived;
    arrived = true;
    leftover += *piece;
    // A character may be split between pieces: if one ends in C3 and the next starts with A9, C3
    // waits in leftover until both can be parsed together.
    const auto valid = valid_utf8_prefix(leftover);
    const std::string text = leftover.substr(0, valid);
    leftover.erase(0, valid);
    text_count += text.size();
    auto events = sse_parse(pending, text);
    if (!events.empty()) text_count = 0;
    for (const auto& event : events) {
      if (event.event != "message") continue;
      // Data that isn't strict JSON is skipped without ending the stream.
      if (auto value = parse_json_strict(event.data)) sink.event(pid, std::move(*value));
    }
    // A merely unfinished character leaves at most 3 bytes, so more than 16 means an invalid byte
    // is stuck at the front and no later text could get past it.
    if (text_count > box_stream_text_limit || leftover.size() > box_stream_leftover_limit) co_return arrived;
  }
}

asio::awaitable<void> pause(std::chrono::milliseconds length) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t len = 0;
    // Smallest code point this length may carry; a lower result is an overlong form, as with E0 80
    // 80, which decodes to 0.
    char32_t min = 0;
    if (lead < 0x80) len = 1;
    else if (lead >= 0xC2 && lead <= 0xDF) len = 2, min = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) len = 3, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) len = 4, min = 0x10000;
    else return i;
    if (i + len > bytes.size()) return i;
    // The mask keeps the lead's payload bits: 1F for two bytes, 0F for three, 07 for four.
    char32_t cp = len == 1 ? lead : lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Surrogates and values past 10FFFF aren't characters in UTF-8, so the prefix stops before
    // them.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += len;
  }
  return i;
}

asio::awaitable<void> box_events_task(BoxAccess access, std::string pid, std::shared_ptr<BoxSink> sink,
                                      BoxStreamClientMaker make_client, BoxStreamTimings timings) {
  unsigned delay = 1;
  for (;;) {
    sink->state(pid, "connecting");
    auto connection = co_await box_connection(access, pid);
    if (co_await was_aborted()) co_return;
    if (!connection) {
      const auto status = connection.error().status;
      // Other failures fall through to the pause and another try; these three end the task.
      if (status == 401 || status == 404 || status == 409) {
        sink->state(pid, "stopped");
        if (status == 401) {
          // A 401 counts as signed out just when the store loads properly and holds nothing; a
          // failed load doesn't.
          const auto stored = co_await access.store->load_async(access.server);
          if (stored && !*stored) sink->signed_out();
        }
        co_return;
      }
    } else {
      auto url = box_url(connection->code_origin, "/api/event");
      auto client = make_client();
      if (url && client) {
        auto stream = co_await (*client)->open(event_stream_request(*url, connection->token, timings.head));
        if (co_await was_aborted()) co_return;
        // Without this the next pass would get the refused token back from the cache in
        // box_connection.
        if (stream && (*stream)->status() == 401) forget_box_connection(*access.boxes, pid);
        if (stream && (*stream)->status() >= 200 && (*stream)->status() <= 299) {
          sink->state(pid, "open");
          const bool arrived = co_await read_events(**stream, pid, *sink, timings.idle);
          if (co_await was_aborted()) co_return;
          // A 2xx answer that ends without a byte keeps the longer delay, so such a service isn't
          // called at the short pace.
          if (arrived) delay = 1;
        }
      }
    }
    sink->state(pid, "connecting");
    co_await pause(timings.retry_unit * delay);
    delay = std::min(delay * 2, delay_cap_units);
  }
}

std::expected<void, std::string> open_box_stream(BoxAccess access, asio::any_io_executor executor, const std::string& pid,
                                                 std::shared_ptr<BoxSink> sink, BoxStreamClientMaker make_client,
                                                 BoxStreamTimings timings) {
  if (!is_project_id(pid)) return std::unexpected(std::string("no such project"));
  // Copied out first, because access is moved into the task below.
  auto boxes = access.boxes;
  remove_box_stream(*boxes, pid);
  auto handle = spawn_abortable(executor, box_events_task(std::move(access), pid, std::move(sink), std::move(make_client),
                                                          timings));
  boxes->streams.with([&](auto& streams) { streams[pid] = std::move(handle); });
  return {};
}

CommandResult box_events_open_command(CommandContext& ctx) {
  auto executor = ctx.app.runtime().executor();
  return to_response(open_box_stream(box_access(*ctx.st), executor, ctx.args.text("pid"), box_sink(ctx.app),
                                     [executor] { return stream_client(executor); }));
}

CommandResult box_events_close_command(CommandContext& ctx) {
  remove_box_stream(*ctx.st->boxes, ctx.args.text("pid"));
  return Json(nullptr);
}

asio::awaitable<CommandResult> box_preview_open_command(CommandContext& ctx) {
  // Connects afresh instead of using box_connection, since cached connections have their
  // preview_signin removed.
  auto connection = co_await connect_box(box_access(*ctx.st), ctx.args.text("pid"));
  if (!connection) {
    const AccountHooks hooks = app_account_hooks(ctx.app);
    co_await check_signed_out(*ctx.st, hooks, connection.error().status);
    co_return std::unexpected(CommandError(connection.error()));
  }
  if (!open_in_browser(*connection->preview_signin))
    co_return std::unexpected(CommandError(make_api_error(0, "The browser couldn’t be opened")));
  co_return Json(nullptr);
}

}  // namespace vorn
