// Requests to a folder's preview as they arrive on its socket: whatever the bytes, an answer with
// a file only ever carries a file of the site, never a hidden or key file, never one reached
// through a link out of the site, and only for a request addressed to the server itself.
#include "workspace/built_site.hpp"
#include "workspace/folder_path.hpp"
#include "workspace/preview_answer.hpp"
#include "platform/beneath.hpp"

#include <boost/beast/http.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

constexpr unsigned short port = 4173;

void write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A small site beside a folder it must never serve from, made once per run.
struct Fixture {
  fs::path root;
  vorn::PreviewSite site;
  Fixture() {
    root = fs::temp_directory_path() / ("vorn-fuzz-preview-" + std::to_string(::getpid()));
    fs::remove_all(root);
    write(root / "site/index.html", "<h1>home</h1>");
    write(root / "site/about.html", "about");
    write(root / "site/docs/index.html", "docs");
    write(root / "site/assets/app.js", "export {}");
    write(root / "site/.env", "SECRET=1");
    write(root / "site/key.pem", "KEY");
    write(root / "site/credentials.json", "{}");
    write(root / "site/node_modules/x/index.js", "module");
    write(root / "outside/secret.txt", "outside");
    fs::create_symlink(root / "outside/secret.txt", root / "site/leak.txt");
    fs::create_symlink("../outside", root / "site/out");
    root = fs::canonical(root);
    site.fd = std::move(*vorn::open_folder(root / "site"));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  http::request_parser<http::string_body> parser;
  parser.body_limit(1 << 20);
  parser.eager(true);
  boost::system::error_code error;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty() && !parser.is_done()) {
    const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), error);
    if (error == http::error::need_more) break;
    if (error) return 0;
    rest.remove_prefix(used);
  }
  if (!parser.is_done()) {
    // The socket's end: only a parser that read something may be told of it.
    if (!parser.got_some()) return 0;
    parser.put_eof(error);
    if (error || !parser.is_done()) return 0;
  }
  const auto& request = parser.get();
  const std::string_view host = request[http::field::host];
  const vorn::PreviewAnswer answer =
      vorn::answer_preview_request(fixture.site, port, host, request.method_string(), request.target());
  if (!answer.file) return 0;
  if (!vorn::preview_addressed_here(host, port)) std::abort();
  if (request.method_string() != "GET" && request.method_string() != "HEAD") std::abort();
  const auto served = vorn::descriptor_path(answer.descriptor.get());
  if (!served || !vorn::lies_within(fixture.root / "site", *served)) std::abort();
  if (vorn::is_unpublishable_path(served->lexically_relative(fixture.root / "site"))) std::abort();
  return 0;
}
