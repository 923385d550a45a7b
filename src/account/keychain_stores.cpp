#include "account/keychain_stores.hpp"

#include "core/outside_work.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace vorn {

namespace {

template <class T>
using Kept = std::expected<T, std::string>;

// The keychain's one place for both stores: a single use left behind fills it, and until that use
// ends the others are refused at once rather than each holding its caller for the whole bound.
OutsidePlaces& keychain_places() {
  static OutsidePlaces places{1};
  return places;
}

// Uses run one at a time in the order they reach the keychain: a use given up on still ends before
// the next begins, so a late write never lands after a newer one.
std::mutex& keychain_order() {
  static std::mutex order;
  return order;
}

template <class T>
using KeychainUse = std::function<Kept<T>(SecretItems&)>;

// What a write its caller stopped waiting for comes to. Whichever happens first decides: the write
// landing (the caller then takes its success) or the caller giving up (the write is then abandoned:
// not sent, or undone when it lands late). So what the caller was told and what the keychain
// holds agree, however late the keychain wakes.
class WriteVerdict {
 public:
  // The writer's side once its write landed: false when the caller gave up first.
  bool land() { return settle(landed); }
  // The writer's side when every name refused.
  void fail() { settle(failed); }
  // The caller's side on giving up: false when the write landed first.
  bool abandon() { return settle(abandoned); }
  bool abandoned_now() const { return state_ == abandoned; }
  // Still going, or landed: a write that will have its effect.
  bool in_flight() const { return state_ == pending || state_ == landed; }

 private:
  enum State : int { pending, landed, failed, abandoned };
  bool settle(State to) {
    int expected = pending;
    return state_.compare_exchange_strong(expected, to) || expected == to;
  }
  std::atomic<int> state_{pending};
};

// How a late write is answered: `abandon` one the caller may be told failed (it is then undone),
// `keep` one whose effect is wanted whenever it lands (its caller is told it succeeded).
enum class WhenLate : std::uint8_t { abandon, keep };

// Uses of the keychain, each on a worker of its own, waited for until the bound: on the caller's
// thread (`run`) or on a timer of the caller's task (`await`).
class KeychainUses {
 public:
  explicit KeychainUses(std::shared_ptr<SecretItems> items) : items_(std::move(items)) {}

  template <class T>
  Kept<T> run(KeychainUse<T> use) {
    auto work = start(std::move(use));
    return answer(work.wait_until(std::chrono::steady_clock::now() + keychain_wait));
  }

  template <class T>
  boost::asio::awaitable<Kept<T>> await(KeychainUse<T> use) {
    auto work = start(std::move(use));
    co_return answer(co_await work.wait(std::chrono::steady_clock::now() + keychain_wait));
  }

  Kept<void> run_write(KeychainUse<void> use, WriteVerdict& verdict, WhenLate late) {
    auto work = start(std::move(use));
    return settled(work.wait_until(std::chrono::steady_clock::now() + keychain_wait), verdict, late);
  }

  boost::asio::awaitable<Kept<void>> await_write(KeychainUse<void> use, std::shared_ptr<WriteVerdict> verdict,
                                                 WhenLate late) {
    auto work = start(std::move(use));
    co_return settled(co_await work.wait(std::chrono::steady_clock::now() + keychain_wait), *verdict, late);
  }

 private:
  template <class T>
  OutsideWork<Kept<T>> start(KeychainUse<T> use) {
    return OutsideWork<Kept<T>>(keychain_places(), "keyring", [items = items_, use = std::move(use)](const OutsideTask&) {
      std::lock_guard one_at_a_time(keychain_order());
      return use(*items);
    });
  }

  template <class T>
  static Kept<T> answer(std::expected<std::optional<Kept<T>>, OutsideStop> done) {
    if (!done || !*done) return std::unexpected(std::string(keychain_not_answering));
    return std::move(**done);
  }

  static Kept<void> settled(std::expected<std::optional<Kept<void>>, OutsideStop> done, WriteVerdict& verdict,
                            WhenLate late) {
    if (!done && done.error() == OutsideStop::late) {
      const bool counts = late == WhenLate::keep ? verdict.in_flight() : !verdict.abandon();
      if (counts) return {};
    }
    return answer(std::move(done));
  }

  std::shared_ptr<SecretItems> items_;
};

// What a name held before a write, put back should the write land after its caller gave up; an
// item that could not be read is removed, since the caller was told nothing was saved.
void put_back(SecretItems& items, const std::string& account, const Kept<std::optional<std::string>>& before) {
  if (before && *before) (void)items.write(account, **before);
  else (void)items.erase(account);
}

// Under the first name the keychain accepts; the other names are then cleared. A write abandoned
// by its caller sends nothing more and puts back what it changed.
Kept<void> write_item(SecretItems& items, std::string_view name, const std::string& text, WriteVerdict& verdict,
                      WhenLate late) {
  auto accounts = keychain_accounts(name);
  std::string last_error;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (verdict.abandoned_now()) return std::unexpected(std::string(keychain_not_answering));
    Kept<std::optional<std::string>> before = std::nullopt;
    if (late == WhenLate::abandon) {
      before = items.read(accounts[i]);
      if (verdict.abandoned_now()) return std::unexpected(std::string(keychain_not_answering));
    }
    auto written = items.write(accounts[i], text);
    if (!written) {
      // A write that timed out may still land once the keychain wakes.
      if (verdict.abandoned_now()) {
        put_back(items, accounts[i], before);
        return std::unexpected(std::string(keychain_not_answering));
      }
      last_error = written.error();
      continue;
    }
    if (!verdict.land()) {
      put_back(items, accounts[i], before);
      return std::unexpected(std::string(keychain_not_answering));
    }
    for (std::size_t other = 0; other < accounts.size(); ++other)
      if (other != i) (void)items.erase(accounts[other]);
    return {};
  }
  verdict.fail();
  return std::unexpected(last_error);
}

// Done when every name was asked; refusals to delete are the keychain's own business.
Kept<void> erase_item(SecretItems& items, std::string_view name) {
  for (const auto& account : keychain_accounts(name)) (void)items.erase(account);
  return {};
}

Kept<void> saving(Kept<void> written) {
  if (!written) return std::unexpected("couldn't save to the keychain: " + written.error());
  return written;
}

// Printable ASCII without blanks, 8 to 512 bytes.
bool plausible_key(const std::string& key) {
  if (key.size() < 8 || key.size() > 512) return false;
  for (unsigned char c : key)
    if (c < 33 || c > 126) return false;
  return true;
}

// What a store last read or wrote, shared with its uses: a read that ends after its caller gave
// up still leaves what it found, unless a write or a clear came since.
template <class Value>
struct Remembered {
  std::mutex lock;
  std::map<std::string, Value> known;
  std::uint64_t changes = 0;
  // Clears of each name: "nothing stored" in `known` may as well come from a read.
  std::map<std::string, std::uint64_t> clears;

  std::optional<Value> find(const std::string& name) {
    std::lock_guard hold(lock);
    auto found = known.find(name);
    if (found == known.end()) return std::nullopt;
    return found->second;
  }
  std::uint64_t change() {
    std::lock_guard hold(lock);
    return ++changes;
  }
  std::uint64_t current() {
    std::lock_guard hold(lock);
    return changes;
  }
  void clearing(const std::string& name) {
    std::lock_guard hold(lock);
    ++changes;
    ++clears[name];
  }
  std::uint64_t clears_of(const std::string& name) {
    std::lock_guard hold(lock);
    auto found = clears.find(name);
    return found == clears.end() ? 0 : found->second;
  }
  void keep_read(const std::string& name, const Value& value, std::uint64_t read_at) {
    std::lock_guard hold(lock);
    if (changes == read_at) known[name] = value;
  }
  void keep(const std::string& name, const Value& value) {
    std::lock_guard hold(lock);
    known[name] = value;
  }
  void forget(const std::string& name) {
    std::lock_guard hold(lock);
    known.erase(name);
  }
};

// Both stores keep what they last read or wrote in memory: each keychain call is a round trip
// over the session bus, and the interface asks for the sign-in state at every turn. Only this
// application writes these items.
class KeychainSessionStore final : public SessionStore {
 public:
  explicit KeychainSessionStore(std::shared_ptr<SecretItems> items) : uses_(std::move(items)) {}

  Kept<std::optional<Tokens>> load(const std::string& account) override {
    if (auto known = memory_->find(account)) return *known;
    return uses_.run(read_use(account));
  }

  boost::asio::awaitable<Kept<std::optional<Tokens>>> load_async(std::string account) override {
    if (auto known = memory_->find(account)) co_return *known;
    auto use = read_use(account);  // named first: g++ 12 mishandles temporaries passed to a coroutine
    co_return co_await uses_.await(std::move(use));
  }

  Kept<void> save(const std::string& account, const Tokens& tokens) override {
    memory_->change();
    auto verdict = std::make_shared<WriteVerdict>();
    const WhenLate late = when_late(account);
    return saved(account, tokens, uses_.run_write(write_use(account, tokens, verdict, late), *verdict, late));
  }

  boost::asio::awaitable<Kept<void>> save_async(std::string account, Tokens tokens) override {
    memory_->change();
    auto verdict = std::make_shared<WriteVerdict>();
    const WhenLate late = when_late(account);
    auto use = write_use(account, tokens, verdict, late);
    auto written = co_await uses_.await_write(std::move(use), verdict, late);
    co_return saved(account, tokens, std::move(written));
  }

  void clear(const std::string& account) override {
    memory_->clearing(account);
    cleared(account, uses_.run(erase_use(account)));
  }

  boost::asio::awaitable<void> clear_async(std::string account) override {
    memory_->clearing(account);
    auto use = erase_use(account);
    auto erased = co_await uses_.await(std::move(use));
    cleared(account, erased);
  }

 private:
  static KeychainUse<void> erase_use(const std::string& account) {
    return [account](SecretItems& items) { return erase_item(items, account); };
  }

  void cleared(const std::string& account, const Kept<void>& erased) {
    // Read again after a clear that ended: the keychain may have refused to delete an item. One
    // that did not end still signs the person out here.
    if (erased) memory_->forget(account);
    else memory_->keep(account, std::nullopt);
  }

  KeychainUse<std::optional<Tokens>> read_use(const std::string& account) {
    const auto read_at = memory_->current();
    return [memory = memory_, account, read_at](SecretItems& items) -> Kept<std::optional<Tokens>> {
      std::optional<Tokens> found;
      for (const auto& name : keychain_accounts(account)) {
        auto text = items.read(name);
        if (!text) return std::unexpected(text.error());  // nothing is known: nothing is remembered
        if (!*text) continue;
        if (auto tokens = parse_tokens(**text)) {
          found = *tokens;
          break;
        }
      }
      memory->keep_read(account, found, read_at);
      return found;
    };
  }

  // Renewed tokens replace a session in use: the service has retired the old ones, so the keychain
  // must get these whenever it wakes, and meanwhile they serve this run. A first session is
  // abandoned instead: the person is told the sign-in failed and must not find it kept.
  WhenLate when_late(const std::string& account) {
    const auto held = memory_->find(account);
    return held && *held ? WhenLate::keep : WhenLate::abandon;
  }

  KeychainUse<void> write_use(const std::string& account, const Tokens& tokens, std::shared_ptr<WriteVerdict> verdict,
                              WhenLate late) {
    return [memory = memory_, account, text = serialize_tokens(tokens), verdict, late,
            clears_before = memory_->clears_of(account)](SecretItems& items) {
      auto written = write_item(items, account, text, *verdict, late);
      // A sign-out that came while this write held the keychain could not reach it: the write
      // that lands after it must not sign the person back in at the next start. Only a sign-out
      // after the write began counts: "nothing stored" is also what a start signed out has read.
      if (written && memory->clears_of(account) != clears_before) (void)erase_item(items, account);
      return written;
    };
  }

  Kept<void> saved(const std::string& account, const Tokens& tokens, Kept<void> written) {
    // Renewed tokens replace a session in use even when the keychain did not take them: the
    // service has retired the old ones, so forgetting these would sign the person out.
    const auto held = memory_->find(account);
    if (written || (held && *held)) memory_->keep(account, tokens);
    return saving(std::move(written));
  }

  KeychainUses uses_;
  std::shared_ptr<Remembered<std::optional<Tokens>>> memory_ = std::make_shared<Remembered<std::optional<Tokens>>>();
};

class KeychainKeyStore final : public KeyStore {
 public:
  explicit KeychainKeyStore(std::shared_ptr<SecretItems> items) : uses_(std::move(items)) {}

  // Nothing while the keychain does not answer: a session then starts without the key.
  std::optional<std::string> get() override {
    if (auto known = memory_->find(key_name)) return *known;
    auto read = uses_.run(read_use());
    return read ? *read : std::nullopt;
  }

  boost::asio::awaitable<std::optional<std::string>> get_async() override {
    if (auto known = memory_->find(key_name)) co_return *known;
    auto use = read_use();  // named first: g++ 12 mishandles temporaries passed to a coroutine
    auto read = co_await uses_.await(std::move(use));
    co_return read ? *read : std::nullopt;
  }

  Kept<void> set(const std::string& key) override {
    memory_->change();
    auto verdict = std::make_shared<WriteVerdict>();
    return written(key, uses_.run_write(write_use(key, verdict), *verdict, WhenLate::abandon));
  }

  boost::asio::awaitable<Kept<void>> set_async(std::string key) override {
    memory_->change();
    auto verdict = std::make_shared<WriteVerdict>();
    auto use = write_use(key, verdict);
    auto done = co_await uses_.await_write(std::move(use), verdict, WhenLate::abandon);
    co_return written(key, std::move(done));
  }

  void remove() override {
    memory_->change();
    removed(uses_.run(erase_use()));
  }

  boost::asio::awaitable<void> remove_async() override {
    memory_->change();
    auto use = erase_use();
    auto erased = co_await uses_.await(std::move(use));
    removed(erased);
  }

 private:
  KeychainUse<std::optional<std::string>> read_use() {
    return [memory = memory_, read_at = memory_->current()](SecretItems& items) -> Kept<std::optional<std::string>> {
      auto key = first_key(items);
      if (key) memory->keep_read(key_name, *key, read_at);
      return key;
    };
  }

  static KeychainUse<void> write_use(const std::string& key, std::shared_ptr<WriteVerdict> verdict) {
    return [key, verdict](SecretItems& items) {
      return write_item(items, ollama_key_account, key, *verdict, WhenLate::abandon);
    };
  }

  static KeychainUse<void> erase_use() {
    return [](SecretItems& items) { return erase_item(items, ollama_key_account); };
  }

  Kept<void> written(const std::string& key, Kept<void> done) {
    auto saved = saving(std::move(done));
    // What a later read will find: the item as written, judged like any other.
    if (saved) memory_->keep(key_name, plausible_key(key) ? std::optional(key) : std::nullopt);
    return saved;
  }

  void removed(const Kept<void>& erased) {
    if (erased) memory_->forget(key_name);  // read again: the keychain may have refused to delete an item
    else memory_->keep(key_name, std::nullopt);
  }

  static constexpr const char* key_name = "key";

  static Kept<std::optional<std::string>> first_key(SecretItems& items) {
    for (const auto& name : keychain_accounts(ollama_key_account)) {
      auto text = items.read(name);
      if (!text) return std::unexpected(text.error());
      if (!*text) continue;
      // The first item that could be read decides, valid or not.
      if (plausible_key(**text)) return *text;
      return std::nullopt;
    }
    return std::nullopt;
  }

  KeychainUses uses_;
  std::shared_ptr<Remembered<std::optional<std::string>>> memory_ = std::make_shared<Remembered<std::optional<std::string>>>();
};

}  // namespace

std::vector<std::string> keychain_accounts(std::string_view name) {
  std::string base(name);
  return {base, base + " #2", base + " #3", base + " #4", base + " #5"};
}

std::shared_ptr<SessionStore> keychain_session_store(std::shared_ptr<SecretItems> items) {
  return std::make_shared<KeychainSessionStore>(std::move(items));
}

std::shared_ptr<KeyStore> keychain_key_store(std::shared_ptr<SecretItems> items) {
  return std::make_shared<KeychainKeyStore>(std::move(items));
}

}  // namespace vorn
