/*
 * Builds a throwaway network and set of mounts around a test, so that a browser reaches a local
 * web application under a public-looking name and address. The calling thread first enters its own
 * namespaces, then makes the object, then starts the shop; in another order the mounts and links
 * would land in the computer's own tables. Files written to the scratch folder are bind-mounted
 * over system paths, and each mount is recorded so that the destructor can undo it. Setup commands
 * run as child processes, and failures come back as error text.
 */
#include "browser_e2e/private_web.hpp"

#include "support/fixtures.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace fs = std::filesystem;

namespace vorn::testing {
namespace {

// The programs the set-up runs are found here, whatever search path the test was started with.
constexpr const char* system_path = "/usr/sbin:/usr/bin:/sbin:/bin";
constexpr const char* app_side = "vorn-app";
constexpr const char* shop_side = "vorn-shop";
constexpr const char* app_side_address = "10.99.0.1";
constexpr const char* shop_side_address = "10.99.0.2";

// Call it straight after the failing system call, since a later one may overwrite errno.
std::string last_error(const std::string& what) { return what + ": " + std::strerror(errno); }

std::expected<void, std::string> bind_over(const fs::path& source, const fs::path& target,
                                           std::vector<fs::path>& mounts) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return std::unexpected(last_error("binding " + source.string() + " over " + target.string()));
  // Recorded only once the mount has succeeded, so the destructor never unmounts something that
  // was not put there.
  mounts.push_back(target);
  return {};
}

// Chromium refuses to start as root without --no-sandbox, which the application never gives it.
// Tests run as root, so here the installed program's place holds a script that adds the switch
// and starts the real one, kept visible at a second place with the files it loads beside it.
std::expected<void, std::string> let_chromium_run_as_root(const fs::path& scratch, std::vector<fs::path>& mounts) {
  if (::geteuid() != 0) return {};
  const fs::path installed = "/usr/lib/chromium";
  const fs::path real = scratch / "chromium";
  fs::create_directories(real);
  // The script must start the program through this second view: the installed path is about to be
  // covered by the script itself, which would otherwise run itself without end.
  if (auto bound = bind_over(installed, real, mounts); !bound) return bound;
  const fs::path script = scratch / "chromium-as-root";
  // The exec keeps the process id, so whoever started the script holds the browser's own process,
  // and the quoted "$@" passes arguments with spaces unchanged.
  write_file(script, "#!/bin/sh\nexec " + (real / "chromium").string() + " --no-sandbox \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return bind_over(script, installed / "chromium", mounts);
}

}  // namespace

std::expected<std::string, std::string> run_program(const std::vector<std::string>& argv) {
  // env finds the program on the search path, which the child starter does not search.
  ChildCommand command{.program = "/usr/bin/env", .args = argv, .env = {{"PATH", system_path}}, .stderr_to_stdout = true};
  auto ran = run_captured(std::move(command), std::chrono::seconds(30));
  if (!ran) return std::unexpected(ran.error());
  // The exit code means something only after a normal exit, so a timeout or a death by signal is
  // ruled out first.
  if (ran->timed_out || !WIFEXITED(ran->status) || WEXITSTATUS(ran->status) != 0) {
    std::string line;
    for (const auto& word : argv) line += word + " ";
    return std::unexpected(line + "failed: " + ran->out);
  }
  return ran->out;
}

// Reads one byte at a time so that nothing after the newline is consumed: start_shop reads two
// separate lines from the same pipe with two calls.
std::expected<std::string, std::string> read_line(int fd, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  char c = 0;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watch{fd, POLLIN, 0};
    // The check for zero or less comes before poll because a negative timeout would make poll wait
    // for ever. Less than a millisecond left is cut to 0 and counts as too late.
    if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) != 1)
      return std::unexpected("no line in time (so far: " + line + ")");
    if (::read(fd, &c, 1) != 1) return std::unexpected("the output ended (so far: " + line + ")");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

std::expected<void, std::string> enter_private_namespaces() {
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return std::unexpected(last_error("unshare"));
  // Nothing mounted from here on reaches the rest of the computer.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::unexpected(last_error("mount"));
  return {};
}

// Needs enter_private_namespaces first, or the binds would cover the computer's real files. On an
// early error return, the destructor of `web` takes down the mounts made so far.
std::expected<PrivateWeb, std::string> PrivateWeb::make(const fs::path& scratch) {
  PrivateWeb web(scratch);
  write_file(scratch / "hosts", std::string("127.0.0.1 localhost\n::1 localhost\n") + shop_address + " " +
                                    shop_host + "\n");
  if (auto bound = bind_over(scratch / "hosts", "/etc/hosts", web.mounts_); !bound) return std::unexpected(bound.error());
  if (auto chromium = let_chromium_run_as_root(scratch, web.mounts_); !chromium)
    return std::unexpected(chromium.error());
  // A new network namespace starts with its loopback device down.
  if (auto up = run_program({"ip", "link", "set", "lo", "up"}); !up) return std::unexpected(up.error());
  return web;
}

std::expected<void, std::string> PrivateWeb::use_own_name_server() {
  write_file(scratch_ / "hosts-alone", "127.0.0.1 localhost\n::1 localhost\n");
  write_file(scratch_ / "resolv.conf", "nameserver 127.0.0.1\n");
  // This goes on top of the hosts file that make() mounted, hiding the shop's name; the earlier
  // mount stays underneath until the destructor.
  if (auto bound = bind_over(scratch_ / "hosts-alone", "/etc/hosts", mounts_); !bound) return bound;
  return bind_over(scratch_ / "resolv.conf", "/etc/resolv.conf", mounts_);
}

// Has an effect on lookups only after use_own_name_server. A bind mount shows the file it was
// given, so the content must be rewritten in that same file; a new file renamed into its place
// would not appear at /etc/resolv.conf.
void PrivateWeb::change_name_server(const std::string& address) {
  write_file(scratch_ / "resolv.conf", "nameserver " + address + "\n");
}

PrivateWeb::~PrivateWeb() {
  // Newest first, since mounts may be stacked on one path. The detach flag lets a busy mount go at
  // once, which matters as `shop_` is destroyed only after this body. A moved-from object has an
  // empty list and unmounts nothing.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
}

std::expected<void, std::string> PrivateWeb::start_shop() {
  const std::string route_via = shop_side_address;
  for (const auto& step : std::vector<std::vector<std::string>>{
           {"ip", "link", "add", app_side, "type", "veth", "peer", "name", shop_side},
           {"ip", "addr", "add", std::string(app_side_address) + "/30", "dev", app_side},
           {"ip", "link", "set", app_side, "up"},
       }) {
    if (auto done = run_program(step); !done) return std::unexpected(done.error());
  }
  const fs::path data = scratch_ / "shop";
  fs::create_directories(data);
  // The shop's own network: it says when it is in it, waits for its end of the pair, sets it up
  // and becomes the shop.
  const std::string script =
      std::string("echo entered && read go && ip link set lo up && ") + "ip addr add " + shop_side_address +
      "/30 dev " + shop_side + " && ip addr add " + shop_address + "/32 dev " + shop_side + " && ip link set " +
      shop_side + " up && exec /usr/bin/python3 \"$0\" 2>\"$1\"";
  // After the script, sh takes the next arguments as $0 and $1: the Python file to run and the log
  // that receives its errors.
  ChildCommand command{
      .program = "/usr/bin/unshare",
      .args = {"--net", "--", "/bin/sh", "-c", script, fs::path(VORN_SOURCE_DIR) / "tests/fixtures/web_shop/serve.py",
               (data / "errors.log").string()},
      .env = {{"PATH", system_path},
              {"SHOP_DATA", data.string()},
              {"SHOP_HOST", shop_host},
              {"SHOP_ADDRESS", shop_address},
              {"SHOP_OWNER", owner},
              {"SHOP_PASSWORD", password}},
      .pipe_stdin = true,
      .pipe_stderr = false};
  auto started = spawn_child(command);
  if (!started) return std::unexpected("the shop: " + started.error());
  shop_ = std::move(*started);
  // Until this line arrives the child may still be in the caller's network, and moving the link by
  // its process id would leave it where it is.
  if (auto entered = read_line(shop_.stdout_fd().get(), std::chrono::seconds(30)); !entered)
    return std::unexpected("the shop's network: " + entered.error());
  if (auto moved = run_program({"ip", "link", "set", shop_side, "netns", std::to_string(shop_.pid())}); !moved)
    return std::unexpected(moved.error());
  // Releases the script's `read go`, which holds back its `ip addr` commands until the link has
  // been moved in.
  if (::write(shop_.stdin_fd().get(), "go\n", 3) != 3) return std::unexpected(last_error("starting the shop"));
  if (auto routed = run_program({"ip", "route", "add", std::string(shop_address) + "/32", "via", route_via}); !routed)
    return std::unexpected(routed.error());
  // Migrating a fresh database takes a few seconds; a busy machine may take many more.
  if (auto ready = read_line(shop_.stdout_fd().get(), std::chrono::seconds(90)); !ready || *ready != "ready")
    return std::unexpected("the shop did not start: " + read_file(data / "errors.log"));
  return {};
}

std::vector<Json> PrivateWeb::shop_requests() const {
  std::vector<Json> out;
  const std::string text = read_file(scratch_ / "shop" / "requests.jsonl");
  // Takes only lines that end in a newline, so a record still being written is left for the next
  // call. A line that does not parse becomes an empty Json, which keeps the later entries at their
  // positions.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(parse_json_strict(std::string_view(text).substr(start, end - start)).value_or(Json()));
  return out;
}

// Each round reads the whole log again, so `done` sees earlier requests repeatedly, including
// those from before the call. With a limit of zero it returns false without reading.
bool PrivateWeb::shop_answered(const std::function<bool(const Json&)>& done, std::chrono::seconds limit) const {
  // The log is a file the shop appends to; it is read again until the request shows.
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    for (const auto& request : shop_requests())
      if (done(request)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace vorn::testing
