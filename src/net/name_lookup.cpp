#include "net/name_lookup.hpp"

#include "core/on_strand.hpp"
#include "core/url.hpp"
#include "net/site_rules.hpp"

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
#include <charconv>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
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

// What a change of network rewrites or replaces; a new channel reads it again.
struct ConfigStamp {
  struct File {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed{};
    bool operator==(const File& other) const {
      return device == other.device && inode == other.inode && size == other.size &&
             changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
  };
  std::array<File, 3> files{};
  bool operator==(const ConfigStamp&) const = default;
};

constexpr const char* resolv_conf = "/etc/resolv.conf";

ConfigStamp config_stamp() {
  ConfigStamp stamp;
  const std::array<const char*, 3> files = {resolv_conf, "/etc/hosts", "/etc/nsswitch.conf"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat info {};
    if (::stat(files[i], &info) == 0) stamp.files[i] = {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
  }
  return stamp;
}

// How long a name server is given on the first try, and how many rounds over all of them are
// made: resolv.conf's "options timeout:N attempts:N" (the last of each counts), within the bounds
// the system's own resolver keeps, else its defaults. The c-ares of Debian 12 reads neither.
struct ServerPatience {
  int timeout_s = 5;
  int attempts = 2;
};

ServerPatience server_patience() {
  ServerPatience patience;
  std::ifstream file(resolv_conf);
  for (std::string line; std::getline(file, line);) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != "options") continue;
    while (words >> word) {
      const auto value = [&](std::string_view key, int low, int high) -> std::optional<int> {
        if (!word.starts_with(key)) return std::nullopt;
        int number = 0;
        auto [end, error] = std::from_chars(word.data() + key.size(), word.data() + word.size(), number);
        if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
        return std::clamp(number, low, high);
      };
      if (auto timeout = value("timeout:", 1, 30)) patience.timeout_s = *timeout;
      if (auto attempts = value("attempts:", 1, 5)) patience.attempts = *attempts;
    }
  }
  return patience;
}

// One c-ares channel and how many of its queries have not been answered yet.
struct Channel {
  ares_channel handle = nullptr;
  int running = 0;
  ~Channel() {
    if (handle) ares_destroy(handle);
  }
};

// A channel that only reads the hosts file; its answer comes before ares_getaddrinfo returns.
std::unique_ptr<Channel> hosts_file_channel() {
  auto channel = std::make_unique<Channel>();
  ares_options options{};
  options.lookups = const_cast<char*>("f");
  if (ares_init_options(&channel->handle, &options, ARES_OPT_LOOKUPS) != ARES_SUCCESS) channel->handle = nullptr;
  return channel;
}

// A channel that asks the name servers resolv.conf names now, as patiently as it says.
std::unique_ptr<Channel> name_server_channel() {
  auto channel = std::make_unique<Channel>();
  const ServerPatience patience = server_patience();
  ares_options options{};
  options.lookups = const_cast<char*>("b");
  options.timeout = patience.timeout_s * 1000;
  options.tries = patience.attempts;
  if (ares_init_options(&channel->handle, &options, ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) !=
      ARES_SUCCESS)
    channel->handle = nullptr;
  return channel;
}

ares_addrinfo_hints stream_hints() {
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  return hints;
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

  // The id to forget the waiter by. The port plays no part in the addresses: one lookup serves a
  // name's http and https alike.
  std::uint64_t submit(const std::string& host, Deliver deliver) {
    std::lock_guard hold(lock_);
    auto joinable = joinable_.find(host);
    if (joinable == joinable_.end()) {
      const std::uint64_t name_id = next_id_++;
      names_.emplace(name_id, Name{host, site_key(host), {}, false});
      joinable = joinable_.emplace(host, name_id).first;
      starting_.push_back(name_id);
      std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
    Name& name = names_.at(joinable->second);
    const std::uint64_t id = next_id_++;
    name.waiters.emplace(id, std::move(deliver));
    if (name.asked && name.waiters.size() == 1) count(name, +1);
    waiter_names_.emplace(id, joinable->second);
    return id;
  }

  // After this returns the waiter is never called again. A name nobody waits for any more stops
  // counting; its query, if it was sent, runs on and its answer is kept for those who ask again.
  void forget(std::uint64_t id) {
    std::lock_guard hold(lock_);
    auto entry = waiter_names_.find(id);
    if (entry == waiter_names_.end()) return;
    auto name = names_.find(entry->second);
    waiter_names_.erase(entry);
    if (name == names_.end() || name->second.waiters.erase(id) == 0 || !name->second.waiters.empty()) return;
    if (name->second.asked) count(name->second, -1);
    else drop(name);
  }

 private:
  struct Name {
    std::string host;
    std::string site;
    std::map<std::uint64_t, Deliver> waiters;
    bool asked = false;  // its query went to the name servers
  };
  struct Query {
    LookupThread* self;
    std::uint64_t name_id;
    Channel* channel;
  };
  struct Kept {
    NameAnswer answer;
    std::chrono::steady_clock::time_point until;
  };

  // Under lock_: a name that was asked gains its first waiter (+1) or loses its last (-1).
  void count(const Name& name, int change) {
    counted_ = static_cast<std::size_t>(static_cast<long>(counted_) + change);
    auto site = per_site_.try_emplace(name.site, 0).first;
    site->second = static_cast<std::size_t>(static_cast<long>(site->second) + change);
    if (site->second == 0) per_site_.erase(site);
  }

  // Under lock_: whether one more name of this site may go to the name servers.
  bool room_for(const Name& name) const {
    auto site = per_site_.find(name.site);
    return counted_ < max_pending_lookups && (site == per_site_.end() || site->second < max_pending_per_site);
  }

  // Under lock_: tells every waiter and forgets the name.
  void finish(std::map<std::uint64_t, Name>::iterator name, const NameAnswer& answer) {
    if (name->second.asked && !name->second.waiters.empty()) count(name->second, -1);
    for (auto& [id, deliver] : name->second.waiters) {
      deliver(answer);
      waiter_names_.erase(id);
    }
    drop(name);
  }

  // Under lock_.
  void drop(std::map<std::uint64_t, Name>::iterator name) {
    if (auto joinable = joinable_.find(name->second.host); joinable != joinable_.end() && joinable->second == name->first)
      joinable_.erase(joinable);
    names_.erase(name);
  }

  // Under lock_.
  void keep(const std::string& host, const NameAnswer& answer, std::chrono::seconds life) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(kept_, [&](const auto& entry) { return entry.second.until <= now; });
    if (life.count() == 0 || kept_.size() >= most_kept) return;
    kept_[host] = Kept{answer, now + life};
  }

  LookupThread() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    ares_library_init(ARES_LIB_INIT_ALL);
    hosts_file_ = hosts_file_channel();
    stamp_ = config_stamp();
    current_ = name_server_channel();
    std::thread([this] { run(); }).detach();
  }

  static void answered(void* arg, int status, int /*timeouts*/, ares_addrinfo* found) {
    std::unique_ptr<Query> query(static_cast<Query*>(arg));
    NameAnswer answer = answer_of(status, found);
    const auto life = answer_life(status, found);
    if (found) ares_freeaddrinfo(found);
    --query->channel->running;
    LookupThread& self = *query->self;
    std::lock_guard hold(self.lock_);
    auto name = self.names_.find(query->name_id);
    if (name == self.names_.end()) return;
    self.keep(name->second.host, answer, life);
    self.finish(name, answer);
  }

  static void from_hosts_file(void* arg, int status, int /*timeouts*/, ares_addrinfo* found) {
    if (status == ARES_SUCCESS) *static_cast<std::optional<NameAnswer>*>(arg) = answer_of(status, found);
    if (found) ares_freeaddrinfo(found);
  }

  std::optional<NameAnswer> hosts_file_answer(const std::string& host) {
    std::optional<NameAnswer> answer;
    const ares_addrinfo_hints hints = stream_hints();
    if (hosts_file_->handle) ares_getaddrinfo(hosts_file_->handle, host.c_str(), nullptr, &hints, from_hosts_file, &answer);
    return answer;
  }

  // A network change rewrites the name servers, and a channel reads them only when it is made:
  // new lookups get a new channel at once, and the old one serves its running queries to their end.
  // A channel that could not be made is tried again with the next new name.
  void follow_network_change() {
    ConfigStamp stamp = config_stamp();
    const bool changed = !(stamp == stamp_);
    if (!changed && current_->handle) return;
    stamp_ = stamp;
    if (current_->running > 0) retired_.push_back(std::move(current_));
    current_ = name_server_channel();
    if (!changed) return;
    // What was looked up on the old network is asked again, not joined or used again.
    std::lock_guard hold(lock_);
    std::erase_if(joinable_, [&](const auto& entry) { return names_.at(entry.second).asked; });
    kept_.clear();
  }

  void start_new_lookups() {
    std::vector<std::pair<std::uint64_t, std::string>> fresh;
    {
      std::lock_guard hold(lock_);
      for (std::uint64_t name_id : std::exchange(starting_, {}))
        if (auto name = names_.find(name_id); name != names_.end()) fresh.emplace_back(name_id, name->second.host);
    }
    if (fresh.empty()) return;
    follow_network_change();
    for (auto& [name_id, host] : fresh) {
      std::optional<NameAnswer> from_file = hosts_file_answer(host);
      {
        std::lock_guard hold(lock_);
        auto name = names_.find(name_id);
        if (name == names_.end()) continue;
        if (from_file) {
          finish(name, *from_file);
          continue;
        }
        if (!room_for(name->second)) {
          finish(name, std::unexpected(std::string(too_many_lookups)));
          continue;
        }
        name->second.asked = true;
        count(name->second, +1);
      }
      ++current_->running;
      auto* query = new Query{this, name_id, current_.get()};
      if (!current_->handle) {
        answered(query, ARES_ENOTINITIALIZED, 0, nullptr);
        continue;
      }
      const ares_addrinfo_hints hints = stream_hints();
      ares_getaddrinfo(current_->handle, host.c_str(), nullptr, &hints, answered, query);
    }
  }

  void run() {
    std::vector<pollfd> polled;
    std::vector<Channel*> owners;
    for (;;) {
      start_new_lookups();
      polled.assign(1, pollfd{wake_, POLLIN, 0});
      owners.assign(1, nullptr);
      int wait_ms = -1;
      for_each_channel([&](Channel& channel) {
        std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> sockets{};
        int bits = ares_getsock(channel.handle, sockets.data(), ARES_GETSOCK_MAXNUM);
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
          short events = static_cast<short>((ARES_GETSOCK_READABLE(bits, i) ? POLLIN : 0) |
                                            (ARES_GETSOCK_WRITABLE(bits, i) ? POLLOUT : 0));
          if (!events) continue;
          polled.push_back(pollfd{sockets[static_cast<std::size_t>(i)], events, 0});
          owners.push_back(&channel);
        }
        if (channel.running == 0) return;
        timeval longest{1, 0}, left{};
        const timeval* next = ares_timeout(channel.handle, &longest, &left);
        const int next_ms = static_cast<int>(next->tv_sec * 1000 + next->tv_usec / 1000) + 1;
        wait_ms = wait_ms < 0 ? next_ms : std::min(wait_ms, next_ms);
      });
      ::poll(polled.data(), polled.size(), wait_ms);
      if (polled[0].revents) {
        std::uint64_t ignored;
        (void)!::read(wake_, &ignored, sizeof ignored);
      }
      for (std::size_t i = 1; i < polled.size(); ++i) {
        const pollfd& one = polled[i];
        ares_process_fd(owners[i]->handle, (one.revents & (POLLIN | POLLERR | POLLHUP)) ? one.fd : ARES_SOCKET_BAD,
                        (one.revents & POLLOUT) ? one.fd : ARES_SOCKET_BAD);
      }
      // The queries whose time ran out.
      for_each_channel([](Channel& channel) { ares_process_fd(channel.handle, ARES_SOCKET_BAD, ARES_SOCKET_BAD); });
      std::erase_if(retired_, [](const auto& channel) { return channel->running == 0; });
    }
  }

  template <class Fn>
  void for_each_channel(Fn fn) {
    if (current_->handle) fn(*current_);
    for (auto& channel : retired_) fn(*channel);
  }

  const int wake_;
  // Only the lookup thread touches the channels and the stamp.
  std::unique_ptr<Channel> hosts_file_;
  std::unique_ptr<Channel> current_;
  std::vector<std::unique_ptr<Channel>> retired_;
  ConfigStamp stamp_;
  std::mutex lock_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Name> names_;              // by name id
  std::map<std::string, std::uint64_t> joinable_;    // the name a new waiter of a host joins
  std::vector<std::uint64_t> starting_;              // name ids not yet started
  std::map<std::uint64_t, std::uint64_t> waiter_names_;  // waiter id to name id
  std::size_t counted_ = 0;
  std::map<std::string, std::size_t> per_site_;
  std::map<std::string, Kept> kept_;
};

struct Wait {
  explicit Wait(asio::strand<asio::any_io_executor> strand) : timer(strand) {}
  asio::steady_timer timer;
  std::optional<NameAnswer> answer;
};

// Stops the waiter's calls when the wait ends, however it ends.
struct Ticket {
  std::uint64_t id;
  ~Ticket() { LookupThread::instance().forget(id); }
};

// Runs on the strand the answer is posted to, so the answer and the timer never race.
asio::awaitable<NameAnswer> wait_for_answer(asio::strand<asio::any_io_executor> strand, std::string host,
                                            std::chrono::milliseconds limit) {
  auto wait = std::make_shared<Wait>(strand);
  wait->timer.expires_after(limit);
  Ticket ticket{LookupThread::instance().submit(host, [wait, strand](const NameAnswer& answer) {
    asio::post(strand, [wait, answer] {
      wait->answer = answer;
      wait->timer.cancel();
    });
  })};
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
  const std::string numeric = read_numeric_host(host);
  if (numeric.empty()) co_return std::unexpected(std::string(not_an_address));
  boost::system::error_code literal_error;
  asio::ip::address literal = asio::ip::make_address(numeric, literal_error);
  if (!literal_error) co_return std::vector<asio::ip::address>{literal};
  if (auto recent = LookupThread::instance().kept(host)) co_return std::move(*recent);
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await on_strand(strand, wait_for_answer(strand, std::move(host), limit));
}

}  // namespace vorn
