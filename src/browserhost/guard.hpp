#pragma once
// The guard proxy: the dedicated browser's only way out. A small HTTP/1.1 proxy on 127.0.0.1 with
// a port the system picks; it reads one request head per connection, refuses what the browser may
// not reach (each refusal a short plain-text answer, reported once), and otherwise connects to the
// site itself and copies bytes both ways: CONNECT as a tunnel it never looks into, plain http with
// a rewritten head. The socket work lives in guard_proxy.cpp, with the waiting room in
// guard_room.cpp, knowing the browser in guard_browser.cpp and the tunnel in guard_tunnel.cpp.
#include "browserhost/guard_rules.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/system/error_code.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Called once for every refusal worth reporting: the target (at most 200 characters) and the
// refusal sentence.
using GuardRefusalSink = std::function<void(const std::string& target, const std::string& reason)>;
// Judges one target of the proxy in place of the address rules; tests use it to point names at a
// site on this computer.
using GuardTargetCheck = std::function<boost::asio::awaitable<GuardCheck>(std::string host, std::uint32_t port)>;

struct GuardConfig {
  GuardRefusalSink on_refusal;
  std::shared_ptr<NameResolver> resolver;
  std::shared_ptr<GuardClock> clock;
  std::uint64_t max_head_bytes = 65536;  // blank line included; also the largest head looked for in a tunnel
  std::uint64_t max_connections = 128;
  GuardDuration head_timeout = std::chrono::seconds(30);
  GuardDuration resolve_timeout = std::chrono::seconds(15);
  GuardDuration connect_timeout = std::chrono::seconds(15);  // over all of a site's addresses together
  GuardDuration idle_timeout = std::chrono::seconds(600);    // a tunnel in which nothing was written
  GuardDuration inspect_timeout = std::chrono::seconds(10);  // for the first head inside a plain-text tunnel
  GuardMode initial_mode = GuardMode::closed;
  std::function<std::vector<OwnNetwork>()> list_networks = list_own_networks;
  GuardTargetCheck target_check;  // empty: the address rules; also judges the engine's own checks
  // The value of the mark every answer the guard writes itself carries (`answer_mark_header`).
  std::string answer_mark;
  // Where connections run, from their accept to the end of their tunnels: executors that each run
  // one handler at a time (single-threaded contexts), since a connection takes no strand of its own.
  // The listener accepts on the first. Empty: the listener on the guard's executor and a strand of
  // it per connection. The application gives it its runtime's connection threads.
  std::vector<boost::asio::any_io_executor> connection_executors;
};

// The settings of a browser session's guard: the system's names looked up off every shared thread,
// the suspend-proof clock, and the limits above.
GuardConfig guard_config(GuardRefusalSink on_refusal);

// A running guard. Dropping the last holder (or `stop`) closes the listener and ends every
// connection at once. It is also what the browser engine steers the guard through.
class Guard {
 public:
  struct Shared;
  Guard(std::shared_ptr<Shared> shared, std::uint16_t port);
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT", as the browser's proxy setting.
  std::string address() const;
  void stop();

  // Nothing when the rules let the target through, else the refusal sentence.
  boost::asio::awaitable<std::optional<std::string>> check_target(std::string host, std::uint32_t port);
  void allow_target(std::string_view host, std::uint16_t port);
  void open_guard();
  bool lock_guard();
  void set_handed(bool handed);
  void close_guard();
  void refresh_own_networks();
  GuardRules& rules();
  // The mark of the guard's own answers, by which the engine tells them from a site's.
  const std::string& answer_mark() const;
  // The dedicated browser's processes, listed on demand: when every connection is taken, one of
  // theirs (told by its client socket, which one of these processes holds) takes the place of the
  // oldest connection of anyone else.
  void recognise_browser(std::function<std::vector<pid_t>()> processes);

 private:
  std::shared_ptr<Shared> shared_;
  std::uint16_t port_;
};
using GuardHandle = std::shared_ptr<Guard>;

// Binds 127.0.0.1 with a system-chosen port and starts accepting on `executor`; the error of
// binding when that fails (nothing is left running then).
std::expected<GuardHandle, boost::system::error_code> guard_start(boost::asio::any_io_executor executor,
                                                                  GuardConfig config);

}  // namespace vorn
