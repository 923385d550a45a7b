#include "net/name_lookup.hpp"

#include "core/on_strand.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <ares.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace vorn {

namespace asio = boost::asio;

namespace {

using Deliver = std::function<void(const NameAnswer&)>;

// An answer is kept for as long as its name server allows, within these bounds. The shortest
// covers one page being opened, which asks for its name up to three times (the open, the page's
// request, the connection); an answer used again is only ever connected to as it was checked.
constexpr auto shortest_kept = std::chrono::seconds(10);
constexpr auto longest_kept = std::chrono::seconds(60);
constexpr std::size_t most_kept = 256;

// How long the answer may be kept: the shortest time any of its addresses was given for, within
// the bounds; failures are not kept.
std::chrono::seconds answer_life(int status, const ares_addrinfo* found) {
  if (status != ARES_SUCCESS || !found || !found->nodes) return std::chrono::seconds(0);
  int shortest = static_cast<int>(longest_kept.count());
  for (const ares_addrinfo_node* node = found->nodes; node; node = node->ai_next) shortest = std::min(shortest, node->ai_ttl);
  return std::clamp(std::chrono::seconds(shortest), shortest_kept, longest_kept);
}

NameAnswer answer_of(int status, const ares_addrinfo* found) {
  if (status != ARES_SUCCESS) return std::unexpected(std::string(ares_strerror(status)));
  std::vector<asio::ip::address> addresses;
  for (const ares_addrinfo_node* node = found ? found->nodes : nullptr; node; node = node->ai_next) {
    if (auto address = address_of(node->ai_addr)) addresses.push_back(*address);
  }
  return addresses;
}

// What a change of network rewrites; a new channel reads it again.
struct ConfigStamp {
  std::array<timespec, 3> changed{};
  bool operator==(const ConfigStamp& other) const {
    for (std::size_t i = 0; i < changed.size(); ++i)
      if (changed[i].tv_sec != other.changed[i].tv_sec || changed[i].tv_nsec != other.changed[i].tv_nsec) return false;
    return true;
  }
};

ConfigStamp config_stamp() {
  ConfigStamp stamp;
  const std::array<const char*, 3> files = {"/etc/resolv.conf", "/etc/hosts", "/etc/nsswitch.conf"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat info {};
    if (::stat(files[i], &info) == 0) stamp.changed[i] = info.st_mtim;
  }
  return stamp;
}

// The one thread that runs every lookup of the process, and the answers it keeps for a while. It is never destroyed: a lookup may still
// be running when the process ends, and nothing waits for it then.
class LookupThread {
 public:
  static LookupThread& instance() {
    static LookupThread* one = new LookupThread();
    return *one;
  }

  // A recent answer for the name that may still be used.
  std::optional<NameAnswer> kept(const std::string& host) {
    std::lock_guard hold(lock_);
    auto found = kept_.find(host);
    if (found == kept_.end() || found->second.until <= std::chrono::steady_clock::now()) return std::nullopt;
    return found->second.answer;
  }

  // The id to forget the waiter by; nothing when too many names are being looked up.
  // The port plays no part in the addresses: one lookup serves a name's http and https alike.
  std::optional<std::uint64_t> submit(std::string host, Deliver deliver) {
    std::string key = host;
    std::lock_guard hold(lock_);
    auto name = names_.find(key);
    if (name == names_.end()) {
      if (names_.size() >= max_pending_lookups) return std::nullopt;
      name = names_.emplace(key, Name{std::move(host), {}}).first;
      starting_.push_back(key);
      std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
    std::uint64_t id = next_id_++;
    name->second.waiters.emplace(id, std::move(deliver));
    waiter_names_.emplace(id, std::move(key));
    return id;
  }

  // After this returns the waiter is never called again; its name's lookup runs on.
  void forget(std::uint64_t id) {
    std::lock_guard hold(lock_);
    auto key = waiter_names_.find(id);
    if (key == waiter_names_.end()) return;
    if (auto name = names_.find(key->second); name != names_.end()) name->second.waiters.erase(id);
    waiter_names_.erase(key);
  }

 private:
  struct Name {
    std::string host;
    std::map<std::uint64_t, Deliver> waiters;
  };
  struct Query {
    LookupThread* self;
    std::string key;
  };
  struct Kept {
    NameAnswer answer;
    std::chrono::steady_clock::time_point until;
  };

  // Under lock_.
  void keep(const std::string& key, const NameAnswer& answer, std::chrono::seconds life) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(kept_, [&](const auto& entry) { return entry.second.until <= now; });
    if (life.count() == 0 || kept_.size() >= most_kept) return;
    kept_[key] = Kept{answer, now + life};
  }

  LookupThread() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    ares_library_init(ARES_LIB_INIT_ALL);
    open_channel();
    std::thread([this] { run(); }).detach();
  }

  void open_channel() {
    ares_options options{};
    // Two tries, as the system's own resolver makes, each as long as its settings say (5 seconds
    // unless told otherwise): a slow name server still answers the first.
    options.tries = 2;
    stamp_ = config_stamp();
    if (ares_init_options(&channel_, &options, ARES_OPT_TRIES) != ARES_SUCCESS) channel_ = nullptr;
  }

  static void answered(void* arg, int status, int /*timeouts*/, ares_addrinfo* found) {
    std::unique_ptr<Query> query(static_cast<Query*>(arg));
    NameAnswer answer = answer_of(status, found);
    const auto life = answer_life(status, found);
    if (found) ares_freeaddrinfo(found);
    LookupThread& self = *query->self;
    --self.running_;
    std::lock_guard hold(self.lock_);
    self.keep(query->key, answer, life);
    auto name = self.names_.find(query->key);
    if (name == self.names_.end()) return;
    for (auto& [id, deliver] : name->second.waiters) {
      deliver(answer);
      self.waiter_names_.erase(id);
    }
    self.names_.erase(name);
  }

  void start_new_lookups() {
    struct Start {
      std::string key, host;
    };
    std::vector<Start> fresh;
    {
      std::lock_guard hold(lock_);
      for (auto& key : std::exchange(starting_, {}))
        if (auto name = names_.find(key); name != names_.end())
          fresh.push_back(Start{key, name->second.host});
    }
    if (fresh.empty()) return;
    // A network change rewrites the name servers; a channel reads them only when it is made.
    if (running_ == 0 && !(config_stamp() == stamp_)) {
      if (channel_) ares_destroy(channel_);
      open_channel();
    }
    for (auto& start : fresh) {
      ++running_;
      auto* query = new Query{this, start.key};
      if (!channel_) {
        answered(query, ARES_ENOTINITIALIZED, 0, nullptr);
        continue;
      }
      ares_addrinfo_hints hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      ares_getaddrinfo(channel_, start.host.c_str(), nullptr, &hints, answered, query);
    }
  }

  void run() {
    for (;;) {
      start_new_lookups();
      std::array<pollfd, 1 + ARES_GETSOCK_MAXNUM> polled{};
      std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> sockets{};
      polled[0] = pollfd{wake_, POLLIN, 0};
      std::size_t count = 1;
      int bits = channel_ ? ares_getsock(channel_, sockets.data(), ARES_GETSOCK_MAXNUM) : 0;
      for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short events = static_cast<short>((ARES_GETSOCK_READABLE(bits, i) ? POLLIN : 0) |
                                          (ARES_GETSOCK_WRITABLE(bits, i) ? POLLOUT : 0));
        if (events) polled[count++] = pollfd{sockets[static_cast<std::size_t>(i)], events, 0};
      }
      int wait_ms = -1;
      timeval longest{}, left{};
      if (channel_ && running_ > 0) {
        longest.tv_sec = 1;
        timeval* next = ares_timeout(channel_, &longest, &left);
        wait_ms = static_cast<int>(next->tv_sec * 1000 + next->tv_usec / 1000) + 1;
      }
      ::poll(polled.data(), count, wait_ms);
      if (polled[0].revents) {
        std::uint64_t ignored;
        (void)!::read(wake_, &ignored, sizeof ignored);
      }
      if (!channel_) continue;
      for (std::size_t i = 1; i < count; ++i) {
        const pollfd& one = polled[i];
        ares_process_fd(channel_, (one.revents & (POLLIN | POLLERR | POLLHUP)) ? one.fd : ARES_SOCKET_BAD,
                        (one.revents & POLLOUT) ? one.fd : ARES_SOCKET_BAD);
      }
      ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // the queries whose time ran out
    }
  }

  const int wake_;
  ares_channel channel_ = nullptr;
  ConfigStamp stamp_;
  int running_ = 0;  // this thread's own count
  std::mutex lock_;
  std::map<std::string, Name> names_;
  std::vector<std::string> starting_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::string> waiter_names_;
  std::map<std::string, Kept> kept_;
};

struct Wait {
  explicit Wait(asio::strand<asio::any_io_executor> strand) : timer(strand) {}
  asio::steady_timer timer;
  std::optional<NameAnswer> answer;
};

// Stops the waiter's calls when the wait ends, however it ends.
struct Ticket {
  std::optional<std::uint64_t> id;
  ~Ticket() {
    if (id) LookupThread::instance().forget(*id);
  }
};

// Runs on the strand the answer is posted to, so the answer and the timer never race.
asio::awaitable<NameAnswer> wait_for_answer(asio::strand<asio::any_io_executor> strand, std::string host,
                                            std::chrono::milliseconds limit) {
  auto wait = std::make_shared<Wait>(strand);
  wait->timer.expires_after(limit);
  Ticket ticket;
  ticket.id = LookupThread::instance().submit(std::move(host), [wait, strand](const NameAnswer& answer) {
    asio::post(strand, [wait, answer] {
      wait->answer = answer;
      wait->timer.cancel();
    });
  });
  if (!ticket.id) co_return std::unexpected(std::string(too_many_lookups));
  if (!wait->answer) co_await wait->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (!wait->answer) co_return std::unexpected(std::string(lookup_timed_out));
  co_return std::move(*wait->answer);
}

}  // namespace

std::optional<asio::ip::address> address_of(const sockaddr* socket_address) {
  if (!socket_address) return std::nullopt;
  if (socket_address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(socket_address);
    return asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
  }
  if (socket_address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(socket_address);
    asio::ip::address_v6::bytes_type bytes;
    std::copy(in6->sin6_addr.s6_addr, in6->sin6_addr.s6_addr + 16, bytes.begin());
    return asio::ip::address_v6(bytes);
  }
  return std::nullopt;
}

asio::awaitable<NameAnswer> look_up_name(std::string host, std::chrono::milliseconds limit) {
  boost::system::error_code literal_error;
  asio::ip::address literal = asio::ip::make_address(host, literal_error);
  if (!literal_error) co_return std::vector<asio::ip::address>{literal};
  if (auto recent = LookupThread::instance().kept(host)) co_return std::move(*recent);
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await on_strand(strand, wait_for_answer(strand, std::move(host), limit));
}

}  // namespace vorn
