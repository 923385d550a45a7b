#pragma once
// Stand-ins for what the browser session gives the engine: the guard proxy's control, the
// bring-forward function and a clock the test can move.
#include "core/locked.hpp"
#include "engine/engine_state.hpp"
#include "engine/guard_control.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::testing {

// Lets everything through, or refuses named hosts with the guard's sentence; records every call.
class GuardDouble : public engine::GuardControl {
 public:
  static constexpr const char* refusal = "private and internal network addresses are not allowed";
  // What the guard's own answers bear, which a fixture page may bear to pass for one.
  static constexpr const char* mark = "d0ab1e0000000000000000000000beef";

  void refuse_host(std::string host, std::string sentence = refusal) {
    refused_.with([&](auto& hosts) { hosts[std::move(host)] = std::move(sentence); });
  }
  void fail_lock(bool fail) { fail_lock_ = fail; }
  // Checks of this host wait, as for a name that never answers, until they are given up or `limit`
  // has passed (ten minutes unless told, longer than any test waits), then refused as not resolving.
  void hang_host(std::string host, std::chrono::milliseconds limit = std::chrono::minutes(10)) {
    hung_.with([&](auto& hosts) { hosts[std::move(host)] = Hang{limit, false}; });
  }
  // Checks of this host take `delay`, as a slow name server's do, then let it through.
  void slow_host(std::string host, std::chrono::milliseconds delay) {
    hung_.with([&](auto& hosts) { hosts[std::move(host)] = Hang{delay, true}; });
  }
  // Checks waiting on a hung host now.
  int hanging() const { return hanging_; }

  void open() override { record("open"); mode_ = 1; }
  bool lock() override {
    record("lock");
    if (!fail_lock_ && mode_ == 1) mode_ = 2;
    return mode_ != 1;
  }
  void person_mode(bool person) override {
    record(person ? "person:true" : "person:false");
    if (person && mode_ == 2) mode_ = 1;
  }
  void close() override { record("close"); mode_ = 0; }
  void rules_ready() override { ++rules_ready_count_; }
  boost::asio::awaitable<std::optional<std::string>> check(std::string host, std::uint16_t port) override {
    record("check:" + host + ":" + std::to_string(port));
    auto hung = hung_.with([&](auto& hosts) {
      auto found = hosts.find(host);
      return found == hosts.end() ? std::nullopt : std::optional(found->second);
    });
    if (hung) {
      ++hanging_;
      boost::asio::steady_timer given_up(co_await boost::asio::this_coro::executor, hung->limit);
      co_await given_up.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      --hanging_;
      if (!hung->passes) co_return std::string("host does not resolve");
    }
    co_return refused_.with([&](auto& hosts) -> std::optional<std::string> {
      auto found = hosts.find(host);
      if (found == hosts.end()) return std::nullopt;
      return found->second;
    });
  }
  void resolve_cache(std::string host, std::uint16_t port) override {
    record("resolve_cache:" + host + ":" + std::to_string(port));
  }

  std::string answer_mark() const override { return mark; }

  int mode() const { return mode_; }
  int rules_ready_count() const { return rules_ready_count_; }
  std::vector<std::string> calls() const { return calls_.copy(); }

 private:
  void record(std::string call) { calls_.with([&](auto& calls) { calls.push_back(std::move(call)); }); }

  std::atomic<int> mode_{0};
  std::atomic<int> rules_ready_count_{0};
  std::atomic<bool> fail_lock_{false};
  std::atomic<int> hanging_{0};
  struct Hang {
    std::chrono::milliseconds limit;
    bool passes = false;
  };
  Locked<std::map<std::string, Hang>> hung_;
  Locked<std::map<std::string, std::string>> refused_;
  Locked<std::vector<std::string>> calls_;
};

struct BringForwardDouble {
  std::atomic<bool> succeeds{true};
  std::atomic<int> calls{0};
  std::function<bool()> function() {
    return [this] {
      ++calls;
      return succeeds.load();
    };
  }
};

// The steady clock plus an offset the test moves forward.
class TestClock {
 public:
  engine::Instant now() const { return engine::SteadyClock::now() + offset_.load(); }
  void advance(engine::Duration by) { offset_ = offset_.load() + by; }
  engine::NowFunction function() {
    return [this] { return now(); };
  }

 private:
  std::atomic<engine::Duration> offset_{engine::Duration::zero()};
};

}  // namespace vorn::testing
