#pragma once
// The rules that decide whether the dedicated browser may reach a host and port, and the small
// state they read: the guard's mode, whether the person has the browser, the targets the engine
// recently let through, and this computer's own networks. The guard proxy asks them for every
// connection; the engine asks them about every request the page makes.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The sign-in host put on the dedicated browser's command line; a name that never resolves, and
// one of the browser's own background services the guard refuses.
inline constexpr std::string_view browser_sign_in_host = "accounts.vorn.invalid";

enum class GuardMode : std::uint8_t { closed = 0, open = 1, locked = 2 };

using GuardDuration = std::chrono::nanoseconds;

class GuardClock {
 public:
  virtual ~GuardClock() = default;
  // Time since a fixed origin.
  virtual GuardDuration now() const = 0;
  // Waits until now() has moved on by `span`; a cancelled task wakes early.
  virtual boost::asio::awaitable<void> sleep(GuardDuration span) = 0;
};
// The clock that keeps counting while the computer is suspended (CLOCK_BOOTTIME), so that a
// window of seconds is not stretched by a night of sleep.
std::shared_ptr<GuardClock> system_guard_clock();

using ResolveResult = std::expected<std::vector<boost::asio::ip::address>, std::string>;
class NameResolver {
 public:
  virtual ~NameResolver() = default;
  // The host's addresses in the order the system gives them, or why there are none.
  virtual boost::asio::awaitable<ResolveResult> resolve(std::string host, std::uint16_t port) = 0;
};
// An IP literal is answered as itself; names go to the process's own lookup thread, and an answer
// later than `limit` is not waited for.
std::shared_ptr<NameResolver> system_name_resolver(GuardDuration limit);

struct OwnNetwork {
  boost::asio::ip::address address;
  std::uint8_t prefix = 0;
  bool operator==(const OwnNetwork&) const = default;
};
// This computer's interface addresses with their prefix lengths (loopback and link-local
// included); empty when the system's list cannot be read.
std::vector<OwnNetwork> list_own_networks();

// Loopback, private, link-local, documentation, multicast and every other address that is not
// public unicast; IPv4-mapped and 6to4 addresses are judged by the IPv4 address they carry.
bool is_special_purpose(const boost::asio::ip::address& address);
bool in_own_network(const boost::asio::ip::address& address, const OwnNetwork& network);

// Stops calling its callback when dropped.
class ModeWatch {
 public:
  ModeWatch() = default;
  ModeWatch(std::function<void()> stop) : stop_(std::move(stop)) {}
  ModeWatch(ModeWatch&& other) noexcept : stop_(std::move(other.stop_)) { other.stop_ = nullptr; }
  ModeWatch& operator=(ModeWatch&&) = delete;
  ~ModeWatch() {
    if (stop_) stop_();
  }

 private:
  std::function<void()> stop_;
};

struct GuardRulesSettings {
  std::shared_ptr<NameResolver> resolver;
  std::shared_ptr<GuardClock> clock;
  GuardDuration resolve_timeout = std::chrono::seconds(15);
  GuardMode initial_mode = GuardMode::closed;
  std::function<std::vector<OwnNetwork>()> list_networks = list_own_networks;
};

using GuardCheck = std::expected<std::vector<boost::asio::ip::address>, std::string>;

class GuardRules {
 public:
  static constexpr std::size_t max_allowances = 512;
  static constexpr GuardDuration allowance_window = std::chrono::seconds(60);
  static constexpr GuardDuration own_networks_age = std::chrono::seconds(30);

  explicit GuardRules(GuardRulesSettings settings);
  GuardRules(const GuardRules&) = delete;
  GuardRules& operator=(const GuardRules&) = delete;

  // The addresses to connect to, without repeats and in the order to try, or the refusal sentence.
  boost::asio::awaitable<GuardCheck> check(std::string host, std::uint32_t port);

  // The engine let this target through now: a locked guard lets it connect for the next 60 s.
  void allow(std::string_view host, std::uint16_t port);
  // closed → open.
  void open();
  // open → locked; true when the mode is now anything but open.
  bool lock();
  // Handing the browser to the person lifts a lock; taking it back does not lock again.
  void set_handed(bool handed);
  // Any mode → closed; always wakes the watchers.
  void close();

  GuardMode mode() const;
  bool handed() const { return handed_.load(std::memory_order_seq_cst); }
  // `on_change` is called with every mode set from now on, on the thread that sets it.
  ModeWatch watch_mode(std::function<void(GuardMode)> on_change);

  void refresh_own_networks();
  GuardClock& clock() { return *settings_.clock; }

 private:
  struct Watchers;
  void set_mode(GuardMode mode);
  bool allowed_while_locked(const std::string& host, std::uint32_t port);
  std::optional<std::string> own_network_refusal(const std::vector<boost::asio::ip::address>& addresses);

  GuardRulesSettings settings_;
  mutable std::mutex mode_lock_;
  GuardMode mode_;
  std::shared_ptr<Watchers> watchers_;
  std::atomic<bool> handed_{false};
  std::mutex allowances_lock_;
  std::map<std::pair<std::string, std::uint16_t>, GuardDuration> allowances_;
  std::mutex loaded_at_lock_;
  std::optional<GuardDuration> own_networks_loaded_at_;
  std::mutex networks_lock_;
  std::vector<OwnNetwork> own_networks_;
};

}  // namespace vorn
