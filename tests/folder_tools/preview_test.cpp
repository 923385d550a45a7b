/*
 * Exercises the folder preview end to end: a fixture writes a small site to a temporary folder,
 * registers it in an AppState, and the tests talk raw HTTP to the address that start_preview
 * returns. Replies are split into status, head and body and compared with exact expectations. The
 * tests cover which paths may be served, headers, connection reuse, replacing and stopping a
 * preview, and refusals to start. Others put the server under strain with stalled readers,
 * oversized heads, links swapped mid-request, scarce descriptors and dead mounts. Previews are
 * dropped in teardown, while the state and the folder still exist.
 */
#include "app/state_setup.hpp"
#include "workspace/preview.hpp"

#include "ground/app_state.hpp"
#include "support/descriptor_pressure.hpp"
#include "support/fixtures.hpp"
#include "support/hung_mount.hpp"
#include "support/link_swapper.hpp"
#include "support/special_files.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Before main, while the process has one thread: mounts made here die with the process.
const std::string private_mounts = testing::enter_private_mounts();

// The head keeps the line break of its last header, so a search for "Name: value\r\n" works for
// every header, whichever comes last.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

int port_of(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// A connected socket to the preview, or -1.
int connect_to(const std::string& url) {
  // The caller owns the descriptor that comes back and has to close it; only the failure path
  // closes it here.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address go into the structure in network byte order, hence htons and htonl.
  address.sin_port = htons(static_cast<std::uint16_t>(port_of(url)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request over a real socket, the connection closed by the server after the answer.
std::optional<Reply> request(const std::string& url, const std::string& method, const std::string& target,
                             std::string host = "") {
  // The Host header defaults to the preview's own address. A test may pass another one; the
  // connection still goes to the port in url, so only the header differs.
  if (host.empty()) host = "127.0.0.1:" + std::to_string(port_of(url));
  const int fd = connect_to(url);
  if (fd < 0) return std::nullopt;
  // POST carries a two-byte body matching its Content-Length; other methods end right after the
  // blank line. "Connection: close" matters because the answer is read until the stream ends.
  const std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" +
                           (method == "POST" ? "Content-Length: 2\r\n\r\nhi" : "\r\n");
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  const std::string answer = testing::read_all(fd);
  ::close(fd);
  const auto split = answer.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters, with the status at offset 9. Anything shorter, or without a
  // blank line, counts as no reply, so the parsing below stays in range.
  if (answer.size() < 12 || split == std::string::npos) return std::nullopt;
  // split + 2 leaves the last header's line break in the head; split + 4 skips the blank line, so
  // the body starts at its first byte.
  return Reply{std::stoi(answer.substr(9, 3)), answer.substr(0, split + 2), answer.substr(split + 4)};
}

// googletest builds a new fixture for each test, so files added or previews started by one test
// don't reach the next.
class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir / "site" / "dist" / "index.html", "<h1>home</h1>");
    write_file(dir / "site" / "dist" / "about.html", "about page");
    write_file(dir / "site" / "dist" / "docs" / "readme.txt", "no index here");
    // Upper-case extensions here and in page.HTML check that the media type lookup ignores case.
    write_file(dir / "site" / "dist" / "app.MJS", "export {}");
    write_file(dir / "site" / "dist" / "page.HTML", "upper");
    write_file(dir / "site" / "dist" / "data.unknownext", "?");
    write_file(dir / "site" / "dist" / ".env", "SECRET=1");
    write_file(dir / "site" / "dist" / "key.pem", "-----BEGIN");
    for (const char* name : {"credentials.json", "npmrc", "config/pip.conf", "CREDENTIALS"})
      write_file(dir / "site" / "dist" / name, "token");
    write_file(dir / "site" / "dist" / "node_modules" / "x" / "index.js", "module");
    // Sits inside the chosen folder but one level above dist, as the target for requests that try
    // to climb out with dot-dot.
    write_file(dir / "site" / "secret.txt", "outside the site");
    write_file(dir / "elsewhere" / "private.txt", "outside the folder");
    // Three links with different fates: leak.txt leads out of the folder and shown.txt to a hidden
    // file, so both are refused, while guide leads to an ordinary folder of the site and is
    // followed.
    fs::create_symlink(dir / "elsewhere" / "private.txt", dir / "site" / "dist" / "leak.txt");
    fs::create_symlink(".env", dir / "site" / "dist" / "shown.txt");
    fs::create_symlink("docs", dir / "site" / "dist" / "guide");
    AppStateInputs inputs;
    inputs.data_dir = dir / "data";
    inputs.cache_dir = dir / "cache";
    // The listed folder is site, not dist. That "/" answers with dist/index.html shows the preview
    // picks the built output by itself when no path is given.
    inputs.settings.folders = {{"0123abcd-0000-4000-8000-000000000000", (dir / "site").string(), "site"}};
    st = make_app_state(std::move(inputs));
  }
  // Runs before the members are destroyed, so the previews stop while their state and files are
  // still there.
  void TearDown() override { drop_previews(*st); }
  std::string start() {
    auto url = start_preview(*st, "0123abcd-0000-4000-8000-000000000000", std::nullopt);
    // googletest evaluates the streamed part only on failure, so error() isn't called on a result
    // that holds a url.
    EXPECT_TRUE(url) << url.error();
    return url.value_or("");
  }

  // Declared before st, so it is destroyed after it: the state goes away before its data and cache
  // folders do.
  TempDir dir;
  std::unique_ptr<AppState> st;
};

TEST_F(Preview, ServesTheBuiltSiteReadOnly) {
  const auto url = start();
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  // A missing name without an extension falls back to the home page, one with an extension is 404.
  // So "/pricing" gives 200 and "/missing.png" 404. "/../secret", "/a/../b" and "/%ff" have no
  // extension either, yet expect 404: they must be refused before the fallback applies. Empty and
  // single-dot segments are merely skipped.
  const Case cases[] = {
      {"GET", "/", 200, "<h1>home</h1>"},
      {"POST", "/", 405, "read-only preview"},
      {"DELETE", "/index.html", 405, "read-only preview"},
      {"GET", "/about", 200, "about page"},
      {"GET", "/about?x=1#y", 200, "about page"},
      {"GET", "/pricing", 200, "<h1>home</h1>"},  // single-page fallback
      {"GET", "/docs", 404, "not found"},
      {"GET", "/docs/", 404, "not found"},
      {"GET", "/missing.png", 404, "not found"},
      {"GET", "/.env", 404, "not found"},
      {"GET", "/key.pem", 404, "not found"},
      {"GET", "/credentials.json", 404, "not found"},  // what the sandbox hides from the agent
      {"GET", "/npmrc", 404, "not found"},
      {"GET", "/config/pip.conf", 404, "not found"},
      {"GET", "/CREDENTIALS", 404, "not found"},
      {"GET", "/node_modules/x/index.js", 404, "not found"},
      {"GET", "/%2e%2e/secret.txt", 404, "not found"},
      {"GET", "/../secret", 404, "not found"},
      {"GET", "/a/../b", 404, "not found"},
      {"GET", "/leak.txt", 404, "not found"},
      {"GET", "/shown.txt", 404, "not found"},  // judged by where the link leads
      {"GET", "/guide/readme.txt", 200, "no index here"},
      {"GET", "/docs//readme.txt", 200, "no index here"},
      {"GET", "/./about.html", 200, "about page"},
      {"GET", "/%ff", 404, "not found"},
  };
  for (const auto& c : cases) {
    auto reply = request(url, c.method, c.target);
    // Has to be an ASSERT: the lines below dereference the optional.
    ASSERT_TRUE(reply) << c.target;
    EXPECT_EQ(reply->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply->body, c.body) << c.method << " " << c.target;
  }
  // The POST and DELETE above must have left the file on disk untouched.
  EXPECT_EQ(testing::read_file(dir / "site" / "dist" / "index.html"), "<h1>home</h1>");
}

// A pipe in the site is looked at, never opened, so the person's process waiting to write into
// it waits on: what is neither a file nor a folder is not found.
TEST_F(Preview, APipeInTheSiteIsNeverOpened) {
  // Opening a pipe for writing blocks until someone opens it for reading. If the server opened it
  // even briefly, the writer would be released, and that is what waiting() detects below.
  testing::WaitingWriter writer(dir / "site" / "dist" / "pipe.html");
  ASSERT_TRUE(writer.started());
  const auto url = start();
  for (const std::string target : {"/pipe.html", "/pipe"}) {
    auto reply = request(url, "GET", target);
    ASSERT_TRUE(reply) << target;
    // "/pipe" would normally resolve to pipe.html as "/about" does to about.html. As the pipe
    // isn't a regular file, the name counts as missing and gets the home page.
    EXPECT_EQ(reply->status, target == "/pipe" ? 200 : 404) << target;  // "/pipe": the single-page fallback
    EXPECT_TRUE(writer.waiting()) << target;
  }
}

TEST_F(Preview, HeadersNameTheMediaTypeAndForbidCaching) {
  const auto url = start();
  struct Case {
    std::string target, type;
  };
  for (const Case& c : {Case{"/app.MJS", "application/javascript"}, Case{"/page.HTML", "text/html"},
                        Case{"/data.unknownext", "application/octet-stream"}}) {
    auto reply = request(url, "GET", c.target);
    ASSERT_TRUE(reply);
    // Including the line break pins the whole value, so a type followed by a charset would not
    // match.
    EXPECT_NE(reply->head.find("Content-Type: " + c.type + "\r\n"), std::string::npos) << reply->head;
    EXPECT_NE(reply->head.find("Cache-Control: no-store\r\n"), std::string::npos);
    EXPECT_NE(reply->head.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  }
  auto head = request(url, "HEAD", "/about");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  // HEAD announces the length GET would send, the 10 bytes of "about page", but carries no body.
  EXPECT_NE(head->head.find("Content-Length: 10\r\n"), std::string::npos) << head->head;
  auto missing = request(url, "GET", "/missing.png");
  EXPECT_NE(missing->head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  // The caching header belongs to served files; an error answer goes without it.
  EXPECT_EQ(missing->head.find("Cache-Control"), std::string::npos);
}

// Large files go out in pieces; one reader that stops reading holds up no one else.
TEST_F(Preview, ServesLargeFilesWholeWhileAnotherReaderStalls) {
  // The extra 1234 bytes make the last piece an uneven one, so a lost or padded tail shows up.
  std::string big(16 * 1024 * 1024 + 1234, '\0');
  // Byte values depend on position, for example index 1 gives 7919 >> 5 = 247, so a body shifted
  // by a few bytes does not compare equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
  write_file(dir / "site" / "dist" / "big.bin", big);
  const auto url = start();

  int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_of(url)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string ask = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_of(url)) + "\r\n\r\n";
  // This client asks for the big file and then never reads, so its answer backs up while the
  // requests below must still complete.
  ASSERT_EQ(::write(stalled, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));

  for (int i = 0; i < 2; ++i) {
    auto reply = request(url, "GET", "/big.bin");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->head.find("Content-Length: " + std::to_string(big.size()) + "\r\n"), std::string::npos);
    // Compared inside EXPECT_TRUE so that a failure prints the size received instead of 16 MiB of
    // binary data.
    EXPECT_TRUE(reply->body == big) << "got " << reply->body.size() << " bytes";
  }
  auto head = request(url, "HEAD", "/big.bin");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->body, "");
  EXPECT_NE(head->head.find("Content-Length: " + std::to_string(big.size()) + "\r\n"), std::string::npos);
  ::close(stalled);
}

// Answers follow each other on one kept-open connection, each body exactly its announced length.
TEST_F(Preview, KeepsTheConnectionOpenBetweenFilesOfAnySize) {
  std::string large(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) >> 3);
  write_file(dir / "site" / "dist" / "empty.txt", "");
  write_file(dir / "site" / "dist" / "large.bin", large);
  const auto url = start();
  const int fd = connect_to(url);
  ASSERT_GE(fd, 0);
  // A body shorter than announced would leave the read below waiting on an open connection; after
  // 20 seconds it fails instead.
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_of(url)) + "\r\n\r\n";
  // The empty file comes first and last: an answer without a body must leave the connection
  // usable, and one must also follow cleanly after a large body.
  for (const auto& [target, body] : std::vector<std::pair<std::string, std::string>>{
           {"/empty.txt", ""}, {"/about", "about page"}, {"/large.bin", large}, {"/empty.txt", ""}}) {
    const std::string ask = "GET " + target + " HTTP/1.1\r\n" + host;
    ASSERT_EQ(::write(fd, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
    // The head is read one byte at a time so that no byte of the body is consumed with it.
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && ::read(fd, &c, 1) == 1) head += c;
    ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << target << ": " << head;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << head;
    std::string got;
    char chunk[65536];
    while (got.size() < body.size()) {
      // Asks for no more than what remains of this body. Any surplus the server sent would stay in
      // the stream and spoil the next status line.
      const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, body.size() - got.size()));
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(got == body) << target << ": " << got.size() << " bytes";
  }
  ::close(fd);
}

TEST_F(Preview, ANewPreviewOfTheFolderStopsTheOldOne) {
  const auto first = start();
  const auto second = start();
  // The two urls must differ, or the request to the first one below would reach the second
  // preview.
  EXPECT_NE(first, second);
  EXPECT_FALSE(request(first, "GET", "/"));  // its port no longer answers
  EXPECT_EQ(request(second, "GET", "/")->status, 200);
  stop_preview(*st, "0123abcd-0000-4000-8000-000000000000");
  EXPECT_FALSE(request(second, "GET", "/"));
  EXPECT_TRUE(st->previews.copy().empty());
  // Stopping an unknown id must be harmless.
  stop_preview(*st, "not-there");  // nothing to stop
}

TEST_F(Preview, AnswersOnlyRequestsAddressedToItsOwnLoopbackAddress) {
  const std::string url = start();
  const std::string port = std::to_string(port_of(url));
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"rebound.example:" + port, 421},  // a page's own name pointed at 127.0.0.1
      {"127.0.0.1:1", 421},
  };
  for (const auto& c : cases) {
    auto reply = request(url, "GET", "/", c.host);
    ASSERT_TRUE(reply) << c.host;
    EXPECT_EQ(reply->status, c.status) << c.host;
  }
}


TEST_F(Preview, SurvivesOversizedHeadsAndSlowClients) {
  const std::string url = start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_of(url)) + "\r\n";
  // Heads far beyond what a browser sends end their connection without an answer of content.
  for (std::size_t size : {std::size_t{64} << 10, std::size_t{4} << 20}) {
    const int fd = connect_to(url);
    ASSERT_GE(fd, 0);
    const std::string head = "GET / HTTP/1.1\r\n" + host + "X-Padding: " + std::string(size, 'a') + "\r\n\r\n";
    for (std::size_t sent = 0; sent < head.size();) {
      // MSG_NOSIGNAL turns a hang-up by the server into an error return; without it SIGPIPE would
      // kill the whole test process.
      const ssize_t wrote = ::send(fd, head.data() + sent, head.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;  // the server may hang up before the head is through
      sent += static_cast<std::size_t>(wrote);
    }
    ::shutdown(fd, SHUT_WR);
    // Whether an error answer or nothing comes back is left open; only the page itself must not be
    // served.
    EXPECT_EQ(testing::read_all(fd).find("<h1>home</h1>"), std::string::npos) << size;
    ::close(fd);
  }
  // Clients that send half a head and fall silent hold no one else up (below the cap on open
  // connections; at the cap new ones wait until the idle limit ends a silent one).
  std::vector<int> slow;
  for (int i = 0; i < 32; ++i) {
    const int fd = connect_to(url);
    ASSERT_GE(fd, 0);
    // The first six characters are "Host: ", so the head breaks off inside a header and the server
    // is left waiting for the rest.
    const std::string half = "GET /about HTTP/1.1\r\n" + host.substr(0, 6);
    ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
    slow.push_back(fd);
  }
  for (int i = 0; i < 20; ++i) {
    auto reply = request(url, "GET", "/about");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "about page");
  }
  for (int fd : slow) ::close(fd);
  auto after = request(url, "GET", "/");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "<h1>home</h1>");
}

// The same file name exists on both sides of the swap. A server that checked the path first and
// opened it by name afterwards could be caught in between and send "SECRET". A 404 or any other
// answer is acceptable in a given round.
TEST_F(Preview, AFolderOfTheSiteSwappedForALinkServesNothingOutside) {
  write_file(dir / "site" / "dist" / "box" / "token.txt", "inside");
  write_file(dir / "elsewhere" / "token.txt", "SECRET");
  const auto url = start();
  int served_inside = 0;
  {
    testing::LinkSwapper swapper(dir / "site" / "dist" / "box", dir / "elsewhere");
    for (int i = 0; i < 3'000; ++i) {
      auto reply = request(url, "GET", "/box/token.txt");
      ASSERT_TRUE(reply);
      ASSERT_NE(reply->body, "SECRET");
      served_inside += reply->body == "inside";
    }
  }
  // Without at least one real hit the loop would prove nothing, since a server refusing each
  // request would pass too.
  EXPECT_GT(served_inside, 0);
}

TEST_F(Preview, OutOfDescriptorsItWaitsInsteadOfSpinning) {
  const auto url = start();
  testing::DescriptorPressure pressure(static_cast<std::uint16_t>(port_of(url)), 100);
  // Measures processor time, not elapsed time: a thread retrying without pause would use close to
  // the full 500 ms, while a waiting one stays well under 150.
  EXPECT_LT(testing::DescriptorPressure::cpu_while_idle(std::chrono::milliseconds(500)),
            std::chrono::milliseconds(150));
}

TEST_F(Preview, StartRefusals) {
  EXPECT_EQ(start_preview(*st, "unknown", std::nullopt).error(), "that folder isn't in your list");
  // The server-code marker is written both in dist and at the top of the folder, and the refusal
  // is expected with both in place.
  write_file(dir / "site" / "dist" / ".cloudflare" / "output" / "v1" / "workers" / "default" / "worker.config.json", "{}");
  write_file(dir / "site" / ".cloudflare" / "output" / "v1" / "workers" / "default" / "worker.config.json", "{}");
  write_file(dir / "site" / ".cloudflare" / "output" / "v1" / "workers" / "default" / "bundle" / "index.js", "");
  EXPECT_EQ(start_preview(*st, "0123abcd-0000-4000-8000-000000000000", std::nullopt).error(),
            "This app runs server code, so it can't be previewed here yet. Publish it (it stays private to you) to see "
            "it running.");
  // This folder does exist next to site, so the refusal is about where the path leads, not about
  // something missing.
  EXPECT_EQ(start_preview(*st, "0123abcd-0000-4000-8000-000000000000", "../elsewhere").error(),
            "path must be inside the folder");
}

// A folder of the site on a mount whose server is gone: each request into it answers 504 within
// its bound, more of them at once than the server has threads, while the rest of the site answers.
TEST_F(Preview, AFolderOnAHungMountCostsItsRequestsTheirBoundAndHoldsUpNoOne) {
  ASSERT_EQ(private_mounts, "");
  testing::HungMount dead(dir / "site" / "dist" / "gone", testing::HungKind::dead);
  ASSERT_EQ(dead.problem(), "");
  const auto url = start();
  // Declared after url, which the tasks use by reference. Futures from std::async wait for their
  // task when destroyed, so even an early ASSERT return keeps url alive long enough.
  std::vector<std::future<std::optional<Reply>>> hung;
  const auto sent = Clock::now();
  for (int i = 0; i < 6; ++i)
    hung.push_back(std::async(std::launch::async, [&url] { return request(url, "GET", "/gone/index.html"); }));
  // These run while the six requests above are still pending, so they would stall if hung requests
  // used up the server's threads.
  for (int i = 0; i < 3; ++i) {
    auto healthy = request(url, "GET", "/about.html");
    ASSERT_TRUE(healthy);
    EXPECT_EQ(healthy->status, 200);
    EXPECT_EQ(healthy->body, "about page");
  }
  // The deadline counts from the common start, so all six share one 60 second window. Requests
  // handled strictly one after another would add up their stalls.
  for (auto& one : hung) {
    // The mount never answers: any answer at all is the bound at work (a stall of 10 s).
    ASSERT_EQ(one.wait_until(sent + 60s), std::future_status::ready);
    auto reply = one.get();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 504);
    EXPECT_EQ(reply->body, "the folder does not answer");
  }
}

// A chosen folder on a mount whose server is gone: starting its preview answers within its bound
// instead of holding the window's thread.
TEST_F(Preview, StartingThePreviewOfAFolderOnAHungMountAnswersWithinItsBound) {
  ASSERT_EQ(private_mounts, "");
  testing::HungMount dead(dir / "server", testing::HungKind::dead);
  ASSERT_EQ(dead.problem(), "");
  AppStateInputs inputs;
  inputs.data_dir = dir / "data2";
  inputs.cache_dir = dir / "cache2";
  inputs.settings.folders = {{"0123abcd-0000-4000-8000-00000000beef", (dir / "server").string(), "server"}};
  // Needs a state of its own, because the fixture's lists only the healthy site folder.
  auto hung_state = make_app_state(std::move(inputs));
  // Runs on another thread so that the test can put a limit on the wait.
  auto started = std::async(std::launch::async, [&] {
    return start_preview(*hung_state, "0123abcd-0000-4000-8000-00000000beef", std::nullopt);
  });
  ASSERT_EQ(started.wait_for(20s), std::future_status::ready);
  auto url = started.get();
  // Must stop the test here if a url came back, as error() may only be read from a failed result.
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "the folder does not answer");
}

}  // namespace
}  // namespace vorn
