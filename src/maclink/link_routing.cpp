/*
 * Answers a link request by the kind of its row: status from the host's state, files through the
 * files handler, and the rest with an error text as the result. A files answer leaves through a
 * small sink that writes to the request's stream.
 */
#include "maclink/link_routing.hpp"

#include "bridges/files_ops.hpp"
#include "maclink/app_link_host.hpp"
#include "maclink/link_frame.hpp"

namespace vorn {

namespace {

// A Files answer goes out on the request's stream.
class StreamFilesSink final : public FilesReplySink {
 public:
  explicit StreamFilesSink(RequestStream& stream) : stream_(stream) {}
  // A result other than sent becomes false, which is how the files handler learns that the answer
  // did not go out.
  boost::asio::awaitable<bool> send_answer(const Json& answer) override {
    co_return co_await link_send_json(stream_, answer) == LinkSend::sent;
  }
  boost::asio::awaitable<bool> send_data(std::string_view bytes) override {
    std::string frame(bytes);
    co_return co_await stream_.send(link_kind::data, std::move(frame)) == LinkSend::sent;
  }

 private:
  RequestStream& stream_;
};

}  // namespace

Json link_status_answer(const AppLinkHost& host) {
  const bool busy = host.browser->slot.with([](const auto& session) { return session != nullptr; });
  return Json{{"ok", true},         {"busy", busy},    {"tabs", Json::array()}, {"locked", false},
              {"handed", false},    {"engine", "1"},   {"caps", browser_caps()}};
}

// request.op must not be null; it is read without a check.
boost::asio::awaitable<LinkOpResult> run_link_op(AppLinkHost& host, std::shared_ptr<RequestStream> stream,
                                                 LinkRequest request) {
  if (request.op->kind == LinkOpKind::status) {
    const Json answer = link_status_answer(host);
    co_await link_send_json(*stream, answer);
    co_return LinkOpResult{};
  }
  if (request.op->kind == LinkOpKind::files) {
    const auto op = files_op_named(request.op->name);
    // The sink only refers to the stream; the shared pointer held by this coroutine keeps the
    // stream alive across the await.
    StreamFilesSink sink(*stream);
    co_await handle_files_request(*op, request.object, host.assistant, host.files, *host.blocking, sink);
    co_return LinkOpResult{};
  }
  co_return std::unexpected(std::string("not available on this computer yet"));
}

}  // namespace vorn
