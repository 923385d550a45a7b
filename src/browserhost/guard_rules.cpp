#include "browserhost/guard_rules.hpp"

#include "core/on_strand.hpp"
#include "net/name_lookup.hpp"
#include "net/site_rules.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <ctime>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vorn {

namespace asio = boost::asio;
using asio::ip::address;
using asio::ip::address_v4;
using asio::ip::address_v6;

namespace {

constexpr std::array<std::string_view, 5> internal_names = {
    "localhost", "webmin", "host.docker.internal", "gateway.docker.internal", "metadata.google.internal",
};
constexpr std::array<std::string_view, 4> internal_suffixes = {".internal", ".local", ".localhost", ".flycast"};
constexpr std::array<std::string_view, 13> background_names = {
    "update.googleapis.com",
    "clients1.google.com",
    "clients2.google.com",
    "clients3.google.com",
    "clients4.google.com",
    "clients5.google.com",
    "clients6.google.com",
    "clientservices.googleapis.com",
    "optimizationguide-pa.googleapis.com",
    "safebrowsing.googleapis.com",
    "content-autofill.googleapis.com",
    "safebrowsingohttpgateway.googleapis.com",
    browser_sign_in_host,
};
constexpr std::array<std::string_view, 2> background_domains = {"gvt1.com", "gvt2.com"};

struct Range {
  address base;
  unsigned prefix;
};

std::vector<Range> ranges(std::initializer_list<std::string_view> texts) {
  std::vector<Range> out;
  for (std::string_view text : texts) {
    std::size_t slash = text.find('/');
    out.push_back({asio::ip::make_address(std::string(text.substr(0, slash))),
                   static_cast<unsigned>(std::stoul(std::string(text.substr(slash + 1))))});
  }
  return out;
}

template <std::size_t N>
bool prefix_equal(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b, unsigned bits) {
  std::size_t whole = bits / 8;
  if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(whole), b.begin())) return false;
  unsigned rest = bits % 8;
  if (rest == 0) return true;
  auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

bool in_range(const address& a, const Range& range) {
  if (a.is_v4() != range.base.is_v4()) return false;
  if (a.is_v4()) return prefix_equal(a.to_v4().to_bytes(), range.base.to_v4().to_bytes(), range.prefix);
  return prefix_equal(a.to_v6().to_bytes(), range.base.to_v6().to_bytes(), range.prefix);
}

bool in_any(const address& a, const std::vector<Range>& table) {
  return std::any_of(table.begin(), table.end(), [&](const Range& r) { return in_range(a, r); });
}

// ::ffff:a.b.c.d as a.b.c.d; anything else unchanged.
address unmapped(const address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

bool ends_with_suffix(std::string_view host, std::string_view suffix) { return host.ends_with(suffix); }

bool is_background_service(std::string_view host) {
  if (std::find(background_names.begin(), background_names.end(), host) != background_names.end()) return true;
  return std::any_of(background_domains.begin(), background_domains.end(), [&](std::string_view domain) {
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
  });
}

unsigned netmask_prefix(const sockaddr* mask, int family) {
  if (!mask) return family == AF_INET ? 32 : 128;
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  if (family == AF_INET) {
    bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    size = 4;
  } else {
    bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    size = 16;
  }
  unsigned prefix = 0;
  std::size_t i = 0;
  while (i < size && bytes[i] == 0xFF) {
    prefix += 8;
    ++i;
  }
  if (i < size)
    for (unsigned bit = 0x80; bit != 0 && (bytes[i] & bit); bit >>= 1) ++prefix;
  return prefix;
}

class BoottimeClock final : public GuardClock {
 public:
  GuardDuration now() const override {
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) == 0) return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    return std::chrono::steady_clock::now() - made_;
  }
  asio::awaitable<void> sleep(GuardDuration span) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, span);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }

 private:
  std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();
};

class SystemResolver final : public NameResolver {
 public:
  explicit SystemResolver(GuardDuration limit)
      : limit_(std::chrono::duration_cast<std::chrono::milliseconds>(limit)) {}

  asio::awaitable<ResolveResult> resolve(std::string host, std::uint16_t) override {
    co_return co_await look_up_name(std::move(host), limit_);
  }

 private:
  std::chrono::milliseconds limit_;
};

struct LookupWait {
  explicit LookupWait(asio::any_io_executor ex) : timer(std::move(ex)) {}
  asio::steady_timer timer;
  asio::cancellation_signal stop;
  std::optional<ResolveResult> result;
};

asio::awaitable<void> answer_wait(std::shared_ptr<NameResolver> resolver, std::shared_ptr<LookupWait> wait,
                                  std::string host, std::uint16_t port) {
  ResolveResult answer = co_await resolver->resolve(std::move(host), port);
  wait->result = std::move(answer);
  wait->timer.cancel();
}

// Waits for the lookup on a strand of its own, so the timer and the lookup's answer never race.
// A lookup nobody waits for any more (late, or its check was given up) is told so at once: the
// name then stops counting against the lookups' places, instead of holding one until its own
// limit while the checks queued behind it start theirs.
asio::awaitable<std::optional<ResolveResult>> lookup_within(std::shared_ptr<NameResolver> resolver, std::string host,
                                                            std::uint16_t port, GuardDuration limit) {
  auto wait = std::make_shared<LookupWait>(co_await asio::this_coro::executor);
  wait->timer.expires_after(limit);
  // The spawned task keeps its cancellation state inside `stop` until its very last step, which
  // comes after its answer (a remembered name answers before the task first waits, and the task
  // then takes one more turn on the strand): its completion holds the signal alive until then.
  asio::co_spawn(wait->timer.get_executor(), answer_wait(std::move(resolver), wait, std::move(host), port),
                 asio::bind_cancellation_slot(wait->stop.slot(), [wait](std::exception_ptr) {}));
  // A resolver that answers at once has done so already (co_spawn may run it inline).
  if (!wait->result) co_await wait->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (!wait->result) wait->stop.emit(asio::cancellation_type::terminal);
  co_return std::move(wait->result);
}

}  // namespace

std::shared_ptr<GuardClock> system_guard_clock() { return std::make_shared<BoottimeClock>(); }

std::shared_ptr<NameResolver> system_name_resolver(GuardDuration limit) {
  return std::make_shared<SystemResolver>(limit);
}

bool is_special_purpose(const address& raw) {
  static const std::vector<Range> v4_special = ranges({
      "0.0.0.0/8", "10.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12", "192.0.0.0/24", "192.0.0.170/31",
      "192.0.2.0/24", "192.168.0.0/16", "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24", "240.0.0.0/4",
      "255.255.255.255/32", "100.64.0.0/10", "224.0.0.0/4",
  });
  static const std::vector<Range> v4_exceptions = ranges({"192.0.0.9/32", "192.0.0.10/32"});
  static const std::vector<Range> nat64 = ranges({"64:ff9b::/96"});
  static const std::vector<Range> v6_special = ranges({
      "::1/128", "::/128", "::ffff:0:0/96", "64:ff9b:1::/48", "100::/64", "2001::/23", "2001:db8::/32", "2002::/16",
      "3fff::/20", "fc00::/7", "fe80::/10",
  });
  static const std::vector<Range> v6_exceptions = ranges({
      "2001:1::1/128", "2001:1::2/128", "2001:3::/32", "2001:4:112::/48", "2001:20::/28", "2001:30::/28",
  });
  static const std::vector<Range> v6_not_global = ranges({
      "::/8", "100::/8", "200::/7", "400::/6", "800::/5", "1000::/4", "4000::/3", "6000::/3", "8000::/3", "a000::/3",
      "c000::/3", "e000::/4", "f000::/5", "f800::/6", "fe00::/9", "fe80::/10", "ff00::/8", "fec0::/10",
  });

  address a = unmapped(raw);
  if (a.is_v6()) {
    auto bytes = a.to_v6().to_bytes();
    if (bytes[0] == 0x20 && bytes[1] == 0x02) a = address_v4(address_v4::bytes_type{bytes[2], bytes[3], bytes[4], bytes[5]});
  }
  if (a.is_v4()) return in_any(a, v4_special) && !in_any(a, v4_exceptions);
  return in_any(a, nat64) || (in_any(a, v6_special) && !in_any(a, v6_exceptions)) || in_any(a, v6_not_global);
}

bool in_own_network(const address& raw, const OwnNetwork& network) {
  address a = unmapped(raw);
  address base = unmapped(network.address);
  if (a.is_v4() != base.is_v4()) return false;
  unsigned most = a.is_v4() ? 32 : 128;
  if (network.prefix < 1 || network.prefix > most) return false;
  return in_range(a, Range{base, network.prefix});
}

std::vector<OwnNetwork> list_own_networks() {
  std::vector<OwnNetwork> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || (it->ifa_addr->sa_family != AF_INET && it->ifa_addr->sa_family != AF_INET6)) continue;
    auto a = address_of(it->ifa_addr);
    unsigned prefix = netmask_prefix(it->ifa_netmask, it->ifa_addr->sa_family);
    if (!a || prefix == 0) continue;
    OwnNetwork network{*a, static_cast<std::uint8_t>(prefix)};
    if (std::find(out.begin(), out.end(), network) == out.end()) out.push_back(network);
  }
  freeifaddrs(list);
  return out;
}

struct GuardRules::Watchers {
  std::mutex lock;
  std::uint64_t next = 0;
  std::map<std::uint64_t, std::function<void(GuardMode)>> calls;
};

GuardRules::GuardRules(GuardRulesSettings settings)
    : settings_(std::move(settings)), mode_(settings_.initial_mode), watchers_(std::make_shared<Watchers>()) {}

GuardMode GuardRules::mode() const {
  std::lock_guard hold(mode_lock_);
  return mode_;
}

void GuardRules::set_mode(GuardMode mode) {
  {
    std::lock_guard hold(mode_lock_);
    mode_ = mode;
  }
  std::vector<std::function<void(GuardMode)>> calls;
  {
    std::lock_guard hold(watchers_->lock);
    for (auto& [id, call] : watchers_->calls) calls.push_back(call);
  }
  for (auto& call : calls) call(mode);
}

ModeWatch GuardRules::watch_mode(std::function<void(GuardMode)> on_change) {
  std::uint64_t id;
  {
    std::lock_guard hold(watchers_->lock);
    id = watchers_->next++;
    watchers_->calls.emplace(id, std::move(on_change));
  }
  return ModeWatch([weak = std::weak_ptr<Watchers>(watchers_), id] {
    if (auto watchers = weak.lock()) {
      std::lock_guard hold(watchers->lock);
      watchers->calls.erase(id);
    }
  });
}

void GuardRules::open() {
  if (mode() == GuardMode::closed) set_mode(GuardMode::open);
}

bool GuardRules::lock() {
  if (mode() == GuardMode::open) set_mode(GuardMode::locked);
  return mode() != GuardMode::open;
}

void GuardRules::set_handed(bool handed) {
  if (handed && mode() == GuardMode::locked) set_mode(GuardMode::open);
  handed_.store(handed, std::memory_order_seq_cst);
}

void GuardRules::close() { set_mode(GuardMode::closed); }

void GuardRules::allow(std::string_view host, std::uint16_t port) {
  GuardDuration now = settings_.clock->now();
  std::lock_guard hold(allowances_lock_);
  std::erase_if(allowances_, [&](const auto& entry) { return now - entry.second > allowance_window; });
  auto key = std::make_pair(normalize_host(host), port);
  allowances_[key] = now;
  while (allowances_.size() > max_allowances) {
    auto oldest = allowances_.end();
    for (auto it = allowances_.begin(); it != allowances_.end(); ++it)
      if (it->first != key && (oldest == allowances_.end() || it->second < oldest->second)) oldest = it;
    allowances_.erase(oldest);
  }
}

bool GuardRules::allowed_while_locked(const std::string& host, std::uint32_t port) {
  GuardDuration now = settings_.clock->now();
  std::lock_guard hold(allowances_lock_);
  if (port > 65535) return false;
  auto found = allowances_.find({host, static_cast<std::uint16_t>(port)});
  return found != allowances_.end() && now - found->second <= allowance_window;
}

void GuardRules::refresh_own_networks() {
  std::lock_guard hold_loaded(loaded_at_lock_);
  std::vector<OwnNetwork> networks = settings_.list_networks();
  {
    std::lock_guard hold(networks_lock_);
    own_networks_ = std::move(networks);
  }
  own_networks_loaded_at_ = settings_.clock->now();
}

std::optional<std::string> GuardRules::own_network_refusal(const std::vector<address>& addresses) {
  {
    std::lock_guard hold_loaded(loaded_at_lock_);
    GuardDuration now = settings_.clock->now();
    if (own_networks_loaded_at_ && now >= *own_networks_loaded_at_ && now - *own_networks_loaded_at_ > own_networks_age) {
      std::vector<OwnNetwork> networks = settings_.list_networks();
      {
        std::lock_guard hold(networks_lock_);
        own_networks_ = std::move(networks);
      }
      own_networks_loaded_at_ = now;
    }
  }
  for (const address& a : addresses) {
    std::lock_guard hold(networks_lock_);
    for (const OwnNetwork& network : own_networks_)
      if (in_own_network(a, network)) return std::string(refusal::own_network);
  }
  return std::nullopt;
}

asio::awaitable<GuardCheck> GuardRules::check(std::string raw_host, std::uint32_t port) {
  std::string host = normalize_host(raw_host);
  if (host.empty()) co_return std::unexpected(std::string(refusal::missing_host));
  if (std::find(internal_names.begin(), internal_names.end(), host) != internal_names.end() ||
      std::any_of(internal_suffixes.begin(), internal_suffixes.end(),
                  [&](std::string_view suffix) { return ends_with_suffix(host, suffix); }))
    co_return std::unexpected(std::string(refusal::internal_host));
  if (port != 80 && port != 443) co_return std::unexpected(refusal::bad_port(port));
  GuardMode mode_now = mode();
  if (mode_now == GuardMode::closed) co_return std::unexpected(std::string(refusal::closed));
  if (is_background_service(host)) co_return std::unexpected(std::string(refusal::background));
  if (mode_now == GuardMode::locked && !allowed_while_locked(host, port))
    co_return std::unexpected(std::string(refusal::locked));

  std::vector<address> addresses;
  boost::system::error_code literal_error;
  address literal = asio::ip::make_address(host, literal_error);
  if (!literal_error) {
    addresses.push_back(literal);
  } else {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    std::optional<ResolveResult> found = co_await on_strand(
        strand, lookup_within(settings_.resolver, host, static_cast<std::uint16_t>(port), settings_.resolve_timeout));
    if (!found || !*found) co_return std::unexpected(std::string(refusal::no_answer));
    addresses = std::move(**found);
  }
  if (addresses.empty()) co_return std::unexpected(std::string(refusal::private_address));
  if (std::any_of(addresses.begin(), addresses.end(), is_special_purpose))
    co_return std::unexpected(std::string(refusal::private_address));
  if (auto refused = own_network_refusal(addresses)) co_return std::unexpected(*refused);

  std::vector<address> unique;
  for (const address& a : addresses)
    if (std::find(unique.begin(), unique.end(), a) == unique.end()) unique.push_back(a);
  co_return unique;
}

}  // namespace vorn
