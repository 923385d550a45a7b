#include "workspace/preview.hpp"

#include "ground/desktop.hpp"
#include "workspace/preview_answer.hpp"

#include "core/outside_work.hpp"
#include "core/sigpipe.hpp"
#include "core/url.hpp"
#include "ground/app_state.hpp"
#include "ground/settings.hpp"
#include "net/accept_loop.hpp"
#include "net/socket_deadline.hpp"
#include "platform/beneath.hpp"
#include "platform/folder_waits.hpp"
#include "workspace/built_site.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

namespace vorn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

constexpr auto idle_limit = std::chrono::seconds(30);
constexpr std::size_t request_body_limit = 1 << 20;
// The site lies in the person's folders, which may be on a mount that stops answering: every look
// at it runs on a worker of its own that is left behind and counted against the mount with every
// other wait on people's folders. A request's file and each piece of its bytes are waited for
// while the folder keeps answering, as the folder's files are in the workspace. Finding the site
// holds the window's thread, so it waits this long at most.
constexpr auto preview_wait = std::chrono::seconds(2);

OutsideDeadline after_preview_wait() { return std::chrono::steady_clock::now() + preview_wait; }

struct ServedSite {
  PreviewSite files;
  fs::path path;  // where the site was opened: only to tell which mount a request waits on
};

// The path a request's target names: its look-up waits where that path leads (links inside the
// site followed), so a folder of the site on a hung mount fills that mount's count, and the rest
// of the site still answers.
fs::path request_path(const ServedSite& site, std::string_view target) {
  const std::string relative = percent_decode(target.substr(0, target.find_first_of("?#")));
  return site.path / fs::path(relative).relative_path();
}

// The mount an opened file lies on, read from the descriptor without touching the file.
std::string descriptor_place(const OwnedFd& file, const std::string& otherwise) {
  auto path = descriptor_path(file.get());
  return path ? folder_place(*path) : otherwise;
}

// What `sendfile` did with one piece of the file.
struct SentPiece {
  ssize_t sent = -1;
  int error = 0;
};

// The file's next bytes to the socket, on a worker of its own: a file on a hung mount holds that
// worker, never the server's threads. The worker sends through its own copy of the socket, so a
// piece that ends after its connection was dropped cannot reach a socket opened since. Nothing
// when the folder stopped answering.
asio::awaitable<std::optional<SentPiece>> send_piece(int socket, std::shared_ptr<const OwnedFd> file, off_t offset,
                                                     std::size_t count, std::string place) {
  auto copy = std::make_shared<const OwnedFd>(::fcntl(socket, F_DUPFD_CLOEXEC, 0));
  if (!*copy) co_return SentPiece{-1, errno};
  OutsideWork<SentPiece> piece(folder_places(), std::move(place), [copy, file, offset, count](const OutsideTask&) {
    off_t at = offset;
    const ssize_t sent = ::sendfile(copy->get(), file->get(), &at, count);
    return SentPiece{sent, sent < 0 ? errno : 0};
  });
  auto done = co_await piece.wait(folder_answer_bound);
  if (!done || !*done) co_return std::nullopt;
  co_return **done;
}

// The answer for one request, looked up on a worker of its own; a site that stops answering
// answers 504.
asio::awaitable<PreviewAnswer> answer_within(std::shared_ptr<const ServedSite> site, unsigned short port, std::string host,
                                             std::string method, std::string target) {
  const fs::path touched = request_path(*site, target);
  OutsideWork<std::optional<PreviewAnswer>> lookup(
      folder_places(), folder_place(touched),
      [site = std::move(site), touched, port, host, method, target](const OutsideTask& task) -> std::optional<PreviewAnswer> {
        if (follow_counted(task, touched).full) return std::nullopt;
        return answer_preview_request(site->files, port, host, method, target);
      });
  auto done = co_await lookup.wait(folder_answer_bound);
  if (done && *done && **done) co_return std::move(***done);
  co_return PreviewAnswer{.status = 504, .content_type = "text/plain; charset=utf-8", .body = folder_not_answering};
}

template <class Body>
void fill_head(http::response<Body>& response, const PreviewAnswer& answer, bool keep_alive) {
  response.set(http::field::content_type, answer.content_type);
  if (answer.file) {
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
  }
  response.keep_alive(keep_alive);
}

// Waits, within the idle limit, until the socket takes bytes again.
asio::awaitable<bool> wait_for_room(tcp::socket& socket) {
  SocketDeadline idle(socket, idle_limit);
  auto [error] = co_await socket.async_wait(tcp::socket::wait_write, asio::as_tuple(asio::use_awaitable));
  co_return !error;
}

// The head, then the file's bytes straight from its descriptor to the socket (sendfile), never
// through this process's memory. The head is held back (MSG_MORE) to leave with the file's first
// bytes, so a small file still takes one packet. A file that shrank meanwhile cannot match its
// announced length: the connection is dropped rather than padded.
asio::awaitable<bool> send_file(beast::tcp_stream& stream, const http::response<http::empty_body>& response,
                                PreviewAnswer answer, std::string place) {
  tcp::socket& socket = stream.socket();
  boost::system::error_code error;
  socket.native_non_blocking(true, error);
  if (error) co_return false;
  const int fd = socket.native_handle();
  const http::fields::writer head_bytes{response.base(), response.version(), response.result_int()};
  const std::string head = beast::buffers_to_string(head_bytes.get());
  const int head_flags = MSG_NOSIGNAL | (answer.size > 0 ? MSG_MORE : 0);
  for (std::size_t sent = 0; sent < head.size();) {
    const ssize_t n = ::send(fd, head.data() + sent, head.size() - sent, head_flags);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return false;
    if (!co_await wait_for_room(socket)) co_return false;
  }
  const auto file = std::make_shared<const OwnedFd>(std::move(answer.descriptor));
  off_t offset = 0;
  while (static_cast<std::uint64_t>(offset) < answer.size) {
    auto piece = co_await send_piece(fd, file, offset, answer.size - static_cast<std::uint64_t>(offset), place);
    if (!piece) co_return false;  // the file's mount does not answer
    if (piece->sent > 0) {
      offset += piece->sent;
      continue;
    }
    if (piece->sent == 0) co_return false;  // the file is shorter than announced
    if (piece->error == EINTR) continue;
    if (piece->error != EAGAIN) co_return false;
    if (!co_await wait_for_room(socket)) co_return false;
  }
  co_return true;
}

asio::awaitable<void> serve_connection(std::shared_ptr<const ServedSite> site, unsigned short port,
                                       beast::tcp_stream stream) {
  beast::flat_buffer buffer;
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(request_body_limit);
    stream.expires_after(idle_limit);
    auto [read_error, read] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (read_error) co_return;
    const auto& request = parser.get();
    PreviewAnswer answer = co_await answer_within(site, port, std::string(request[http::field::host]),
                                                  std::string(request.method_string()), std::string(request.target()));
    const bool keep_alive = request.keep_alive();
    boost::system::error_code write_error;
    if (answer.file && request.method() == http::verb::head) {
      http::response<http::empty_body> response{static_cast<http::status>(answer.status), request.version()};
      fill_head(response, answer, keep_alive);
      response.content_length(answer.size);
      http::response_serializer<http::empty_body> head{response};
      std::tie(write_error, std::ignore) =
          co_await http::async_write_header(stream, head, asio::as_tuple(asio::use_awaitable));
    } else if (answer.file) {
      http::response<http::empty_body> response{static_cast<http::status>(answer.status), request.version()};
      fill_head(response, answer, keep_alive);
      response.content_length(answer.size);
      // The file's bytes wait where its descriptor lies.
      const std::string place = descriptor_place(answer.descriptor, folder_place(request_path(*site, request.target())));
      if (!co_await send_file(stream, response, std::move(answer), place)) co_return;
    } else {
      http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
      fill_head(response, answer, keep_alive);
      response.body() = answer.body;
      response.prepare_payload();
      std::tie(write_error, std::ignore) =
          co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    }
    if (write_error || !keep_alive) co_return;
  }
}

asio::awaitable<void> preview_server_loop(tcp::acceptor& acceptor, asio::steady_timer& pause,
                                          std::shared_ptr<const ServedSite> site) {
  const unsigned short port = acceptor.local_endpoint().port();
  // Named, not temporaries of the co_await: g++ 12 destroys such temporaries twice.
  ServeConnection serve = [site, port](tcp::socket socket) {
    return serve_connection(site, port, beast::tcp_stream(std::move(socket)));
  };
  co_await accept_connections(acceptor, pause, acceptor.get_executor(), AcceptLimits{}, std::move(serve));
}

}  // namespace

// A few threads drive the server's own io_context, so a slow request does not hold up the others
// (each connection stays on its own strand); stopping the context is the unblock.
constexpr int server_threads = 2;

struct PreviewServer::Impl {
  asio::io_context io{server_threads};
  tcp::acceptor acceptor{io};
  asio::steady_timer pause{io};
  std::string url;
  std::vector<std::thread> threads;
};

PreviewServer::PreviewServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PreviewServer::~PreviewServer() {
  unblock();
  for (auto& thread : impl_->threads) thread.join();
}

const std::string& PreviewServer::url() const { return impl_->url; }

void PreviewServer::unblock() { impl_->io.stop(); }

std::expected<std::shared_ptr<PreviewServer>, std::string> PreviewServer::spawn(OwnedFd site, fs::path path) {
  auto served = std::make_shared<const ServedSite>(ServedSite{PreviewSite{std::move(site)}, std::move(path)});
  auto impl = std::make_unique<Impl>();
  boost::system::error_code error;
  const tcp::endpoint local{asio::ip::make_address_v4("127.0.0.1"), 0};
  impl->acceptor.open(local.protocol(), error);
  if (!error) impl->acceptor.bind(local, error);
  if (!error) impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(error.message());
  const tcp::endpoint bound = impl->acceptor.local_endpoint(error);
  if (error) return std::unexpected(std::string("no address"));
  impl->url = "http://" + bound.address().to_string() + ":" + std::to_string(bound.port()) + "/";
  asio::co_spawn(impl->io, preview_server_loop(impl->acceptor, impl->pause, std::move(served)), asio::detached);
  Impl* running = impl.get();
  for (int i = 0; i < server_threads; ++i)
    impl->threads.emplace_back([running] {
      // A viewer that leaves while a file is still going out must not end the application.
      block_sigpipe_on_this_thread();
      running->io.run();
    });
  return std::make_shared<PreviewServer>(std::move(impl));
}

void stop_preview(AppState& st, const std::string& folder_id) {
  std::shared_ptr<PreviewServer> server = st.previews.with([&](auto& map) {
    std::shared_ptr<PreviewServer> removed;
    if (auto found = map.find(folder_id); found != map.end()) {
      removed = std::move(found->second);
      map.erase(found);
      removed->unblock();
    }
    return removed;
  });
  // The thread is joined here, outside the registry's lock.
}

void drop_previews(AppState& st) {
  auto servers = st.previews.with([](auto& map) {
    for (auto& [id, server] : map) server->unblock();
    return std::exchange(map, {});
  });
}

std::expected<std::string, std::string> start_preview(AppState& st, const std::string& folder_id,
                                                      const std::optional<std::string>& sub_path) {
  auto folder = find_folder(st, folder_id);
  if (!folder) return std::unexpected(folder.error());
  const auto deadline = after_preview_wait();
  auto site = in_folder_until<fs::path>(folder->path, deadline, [path = folder->path, sub_path]()
                                                                    -> std::expected<fs::path, std::string> {
    auto site = find_built_site(path, sub_path);
    if (!site) return site;
    if (is_worker_build(*site))
      return std::unexpected(std::string(
          "This app runs server code, so it can't be previewed here yet. Publish it (it stays private to you) to see "
          "it running."));
    return site;
  });
  if (!site) return std::unexpected(site.error());
  stop_preview(st, folder_id);
  struct OpenedSite {
    OwnedFd fd;
    fs::path path;
  };
  auto opened = in_folder_until<OpenedSite>(folder->path, deadline, [site = *site]() -> std::expected<OpenedSite, std::string> {
    std::error_code error;
    auto canonical = fs::canonical(site, error);
    if (error) return std::unexpected(std::string("the folder is no longer there"));
    auto folder = open_folder(canonical);
    if (!folder) return std::unexpected(std::string("the folder is no longer there"));
    return OpenedSite{std::move(*folder), canonical};
  });
  if (!opened) return std::unexpected(opened.error());
  auto server = PreviewServer::spawn(std::move(opened->fd), opened->path);
  if (!server) return std::unexpected(server.error());
  std::string url = (*server)->url();
  auto replaced = st.previews.with([&](auto& map) { return std::exchange(map[folder_id], std::move(*server)); });
  return url;
}

CommandResult preview_start(CommandContext& ctx) {
  auto url = start_preview(*ctx.st, ctx.args.text("folderId"), ctx.args.optional_text("path"));
  if (!url) return std::unexpected(url.error());
  // No second web view on this desktop yet: the preview opens in the default browser. When none
  // opens, the preview keeps running and the page shows its address to copy.
  const auto opened = open_in_browser(*url);
  return Json{{"url", *url}, {"opened", opened.has_value()}, {"problem", opened ? Json() : Json(opened.error())}};
}

CommandResult preview_stop(CommandContext& ctx) {
  stop_preview(*ctx.st, ctx.args.text("folderId"));
  return Json(nullptr);
}

}  // namespace vorn
