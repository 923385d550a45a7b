/*
 * Takes one link request to the operation its row names and sends the answers on the request's own
 * stream. Files requests go to the Files side, a session request opens a browser session, status
 * is put together here, and the rest run on the engine of the session the request belongs to.
 * Refusals found here are sent as browser errors and still return success, because a failure
 * result would make the link answer a second time.
 */
#include "link/link_routing.hpp"

#include "bridges/files_ops.hpp"
#include "core/race.hpp"
#include "engine/browser_error.hpp"
#include "engine/engine.hpp"
#include "engine/executor.hpp"
#include "engine/op_steps.hpp"
#include "engine/tabs.hpp"
#include "link/app_link_host.hpp"
#include "link/browser_session.hpp"
#include "link/link_frame.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

namespace asio = boost::asio;
using engine::browser_error_answer;

namespace {

constexpr std::uint64_t upload_limit = 10'000'000;
constexpr auto upload_wait = std::chrono::seconds(60);
// These two must match the positions of their rows in the operation table, since
// `run_browser_path` recognises both operations by index alone.
constexpr int send_approved_index = 10;
constexpr int close_index = 16;

// A Files answer goes out on the request's stream.
class StreamFilesSink final : public FilesReplySink {
 public:
  // Keeps only a reference, so the stream must outlive the sink. In `run_link_op` the coroutine
  // holds both until the Files request is done.
  explicit StreamFilesSink(RequestStream& stream) : stream_(stream) {}
  boost::asio::awaitable<bool> send_answer(const Json& answer) override {
    co_return co_await link_send_json(stream_, answer) == LinkSend::sent;
  }
  boost::asio::awaitable<bool> send_data(std::string_view bytes) override {
    // Copied because the stream takes ownership of its payload. The bytes go out as one frame,
    // without the splitting that `link_send_bytes` does, so the caller decides the frame size.
    std::string frame(bytes);
    co_return co_await stream_.send(link_kind::data, std::move(frame)) == LinkSend::sent;
  }

 private:
  RequestStream& stream_;
};

// A request without "v" passes as version 1. A "v" of 2, or the text "1", is refused.
bool version_supported(const LinkRequest& request) {
  auto v = request.object.find("v");
  return v == request.object.end() || (v->is_number_integer() && v->get<std::int64_t>() == 1);
}

// The engine's view for the status answer, read in one go so its members agree.
Json engine_status(engine::EngineState& state) {
  return Json{{"tabs", engine::tab_list(state)}, {"locked", engine::is_locked(state)}, {"handed", state.handed}};
}

// A member the engine left out becomes null.
void copy_engine_view(Json& answer, const std::optional<Json>& view) {
  // Null here means that a running engine did not give the member. Without a running engine this
  // is not called, and the defaults of `link_status_answer` stay, such as an empty tab list.
  for (const char* member : {"tabs", "locked", "handed"})
    answer[member] = view && view->contains(member) ? (*view)[member] : Json(nullptr);
}

// Starts from the browser-wide defaults and overwrites them as far as the request's session
// allows: the id once there is a session, and the engine's view once its engine runs.
asio::awaitable<void> send_status(const AppLinkHost& host, RequestStream& stream, const LinkRequest& request) {
  Json answer = link_status_answer(host);
  if (auto session = request_session(host, request)) {
    answer["session"] = session->id;
    if (auto running = session->engine.copy()) {
      auto view = co_await running->run(engine_status);
      copy_engine_view(answer, view);
    }
  }
  co_await link_send_json(stream, answer);
}

// The upload a send_approved request announces: input frames until that many bytes came, the
// input ended or the stream was cancelled; what came by then after 60 seconds.
std::optional<std::uint64_t> announced_upload(const LinkRequest& request) {
  // A missing, negative or non-integer count gives nothing, and so does one over the limit:
  // 10,000,000 is accepted, 10,000,001 is not. Nothing means that no input is read at all, while a
  // count of 0 gives an upload that is present but empty.
  const Json* bytes = json_field(request, "upload.bytes");
  if (!bytes || !bytes->is_number_unsigned()) return std::nullopt;
  const auto count = bytes->get<std::uint64_t>();
  if (count > upload_limit) return std::nullopt;
  return count;
}

asio::awaitable<void> collect_upload(std::shared_ptr<RequestStream> stream, std::uint64_t wanted,
                                     std::shared_ptr<std::string> buffer) {
  // Frames are kept whole, so the buffer can pass the announced size: with 100 bytes wanted and
  // frames of 60, it stops at 120.
  while (buffer->size() < wanted) {
    auto frame = co_await stream->next_input();
    if (!frame) co_return;
    buffer->append(*frame);
  }
}

asio::awaitable<void> upload_deadline() {
  asio::steady_timer timer(co_await asio::this_coro::executor, upload_wait);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<std::string> read_upload(std::shared_ptr<RequestStream> stream, std::uint64_t wanted) {
  auto buffer = std::make_shared<std::string>();
  buffer->reserve(wanted);
  // The buffer is shared with the collector so that whatever it has gathered is still at hand when
  // the deadline wins. The result can therefore be shorter than announced, and nothing here marks
  // it as such.
  co_await first_of(collect_upload(stream, wanted, buffer), upload_deadline());
  co_return std::move(*buffer);
}

asio::awaitable<void> run_browser_path(AppLinkHost& host, std::shared_ptr<RequestStream> stream,
                                       const LinkRequest& request) {
  auto session = request_session(host, request);
  auto running = session ? session->engine.copy() : nullptr;
  // Covers a request without a session as well as a session whose engine is not running.
  if (!running) {
    co_await send_browser_error(*stream, "no_session");
    co_return;
  }
  const int index = request.op->index;
  std::optional<std::string> upload;
  if (index == send_approved_index) {
    if (auto wanted = announced_upload(request)) upload = co_await read_upload(stream, *wanted);
  }
  auto result = co_await engine::run_browser_op(std::move(upload), *running, request, index);
  if (index == close_index) {
    // A reason that is already set is kept, so an earlier cause of the stop is not hidden by this
    // close. It is set before the release, while the session still counts as open.
    session->stop_reason.with([](auto& reason) {
      if (!reason) reason = "closed";
    });
    // Waits for the browser to stop before answering, so the assistant does not read a successful
    // close while it is still shutting down.
    if (auto stopped = release_browser(*host.browser, session)) co_await stopped->wait();
  }
  // The JSON answer goes first and the raw bytes follow as data frames.
  co_await link_send_json(*stream, result.answer);
  if (result.payload) co_await link_send_bytes(*stream, *result.payload);
}

}  // namespace

// `busy` tells whether any session holds the browser, not whether this request's session does. The
// other session members are defaults that `send_status` replaces.
Json link_status_answer(const AppLinkHost& host) {
  const bool busy = host.browser->slot.with([](const auto& session) { return session != nullptr; });
  return Json{{"ok", true},         {"busy", busy},    {"tabs", Json::array()}, {"locked", false},
              {"handed", false},    {"engine", "1"},   {"caps", browser_caps()}};
}

boost::asio::awaitable<LinkOpResult> run_link_op(AppLinkHost& host, std::shared_ptr<RequestStream> stream,
                                                 LinkRequest request) {
  // Files and unsupported operations are settled before the version check, so an unsupported one
  // gets the same answer whatever its version.
  switch (request.op->kind) {
    case LinkOpKind::files: {
      // The Files side checks the version itself and answers with its own table.
      const auto op = files_op_named(request.op->name);
      StreamFilesSink sink(*stream);
      co_await handle_files_request(*op, request.object, host.assistant, host.files, sink);
      co_return LinkOpResult{};
    }
    case LinkOpKind::unsupported: co_await send_browser_error(*stream, "unsupported"); co_return LinkOpResult{};
    default: break;
  }
  if (!version_supported(request)) {
    co_await send_browser_error(*stream, "unsupported");
    co_return LinkOpResult{};
  }
  switch (request.op->kind) {
    // The only path whose own result is passed back, so a failure text from opening a session
    // reaches the link.
    case LinkOpKind::session: co_return co_await open_browser_session(host, std::move(stream), std::move(request));
    case LinkOpKind::status: co_await send_status(host, *stream, request); break;
    default: co_await run_browser_path(host, std::move(stream), request); break;
  }
  co_return LinkOpResult{};
}

}  // namespace vorn
