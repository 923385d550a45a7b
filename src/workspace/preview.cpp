#include "workspace/preview.hpp"

#include "workspace/preview_answer.hpp"

#include "app/app_state.hpp"
#include "app/settings.hpp"
#include "app/small_commands.hpp"
#include "net/accept_loop.hpp"
#include "platform/beneath.hpp"
#include "workspace/built_site.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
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
// A file goes out in pieces of this size, read from its descriptor as the socket takes them.
constexpr std::size_t file_piece = 128 * 1024;

template <class Body>
void fill_head(http::response<Body>& response, const PreviewAnswer& answer, bool keep_alive) {
  response.set(http::field::content_type, answer.content_type);
  if (answer.file) {
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
  }
  response.keep_alive(keep_alive);
}

// The head and the file's bytes, in pieces each read where the last ended; the head goes out
// with the first piece, so a small file takes one send. A file that shrank meanwhile cannot match
// its announced length: the connection is dropped rather than padded.
asio::awaitable<bool> send_file(beast::tcp_stream& stream, http::response<http::buffer_body>& response,
                                const PreviewAnswer& answer) {
  http::response_serializer<http::buffer_body> serializer{response};
  std::vector<char> piece(std::min<std::uint64_t>(answer.size, file_piece));
  for (std::uint64_t sent = 0;;) {
    const std::size_t want = std::min<std::uint64_t>(piece.size(), answer.size - sent);
    ssize_t got = 0;
    if (want > 0) {
      do got = ::pread(answer.descriptor.get(), piece.data(), want, static_cast<off_t>(sent));
      while (got < 0 && errno == EINTR);
      if (got <= 0) co_return false;
    }
    sent += static_cast<std::uint64_t>(got);
    auto& body = response.body();
    body.data = got > 0 ? piece.data() : nullptr;
    body.size = static_cast<std::size_t>(got);
    body.more = sent < answer.size;
    stream.expires_after(idle_limit);
    auto [error, written] = co_await http::async_write(stream, serializer, asio::as_tuple(asio::use_awaitable));
    if (error == http::error::need_buffer) continue;
    co_return !error;
  }
}

asio::awaitable<void> serve_connection(std::shared_ptr<const PreviewSite> site, unsigned short port,
                                       beast::tcp_stream stream) {
  beast::flat_buffer buffer;
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(request_body_limit);
    stream.expires_after(idle_limit);
    auto [read_error, read] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (read_error) co_return;
    const auto& request = parser.get();
    PreviewAnswer answer =
        answer_preview_request(*site, port, request[http::field::host], request.method_string(), request.target());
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
      http::response<http::buffer_body> response{static_cast<http::status>(answer.status), request.version()};
      fill_head(response, answer, keep_alive);
      response.content_length(answer.size);
      if (!co_await send_file(stream, response, answer)) co_return;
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
                                          std::shared_ptr<const PreviewSite> site) {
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

std::expected<std::shared_ptr<PreviewServer>, std::string> PreviewServer::spawn(fs::path site) {
  auto folder = open_folder(site);
  if (!folder) return std::unexpected(std::string("the folder is no longer there"));
  auto served = std::make_shared<const PreviewSite>(PreviewSite{std::move(*folder)});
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
  for (int i = 0; i < server_threads; ++i) impl->threads.emplace_back([running] { running->io.run(); });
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
  auto site = find_built_site(folder->path, sub_path);
  if (!site) return std::unexpected(site.error());
  if (is_worker_build(*site))
    return std::unexpected(std::string(
        "This app runs server code, so it can't be previewed here yet. Publish it (it stays private to you) to see it "
        "running."));
  stop_preview(st, folder_id);
  std::error_code error;
  auto canonical = fs::canonical(*site, error);
  if (error) return std::unexpected(std::string("the folder is no longer there"));
  auto server = PreviewServer::spawn(canonical);
  if (!server) return std::unexpected(server.error());
  std::string url = (*server)->url();
  auto replaced = st.previews.with([&](auto& map) { return std::exchange(map[folder_id], std::move(*server)); });
  return url;
}

CommandResult preview_start(CommandContext& ctx) {
  auto url = start_preview(*ctx.st, ctx.args.text("folderId"), ctx.args.optional_text("path"));
  if (!url) return std::unexpected(url.error());
  // No second web view on this desktop yet: the preview opens in the default browser.
  if (auto opened = open_in_browser(*url); !opened) return std::unexpected(opened.error());
  return Json{{"url", *url}};
}

CommandResult preview_stop(CommandContext& ctx) {
  stop_preview(*ctx.st, ctx.args.text("folderId"));
  return Json(nullptr);
}

}  // namespace vorn
