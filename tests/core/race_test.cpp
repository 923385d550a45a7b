// Waits raced on a pool of threads always end once one of them did: the cancel of the others is
// never lost, however their steps fall against the one that ended, and a caller's own cancel or a
// failing wait ends them too.
#include "core/race.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vorn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An io_context served by several threads, as the application's runtime is.
class Pool {
 public:
  explicit Pool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io.run(); });
  }
  ~Pool() {
    work_.reset();
    io.stop();  // a race that never ended would keep it running
    for (auto& thread : threads_) thread.join();
  }
  asio::io_context io;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> work_{io.get_executor()};
  std::vector<std::thread> threads_;
};

void spin(std::chrono::nanoseconds length) {
  const auto until = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < until) {
  }
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration length) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// One wait of a race: some steps (a hop through the executor, then a little work), then it ends
// with its number or waits for what never comes.
struct Steps {
  std::vector<std::chrono::nanoseconds> work;
  bool ends = false;
};

asio::awaitable<int> branch(Steps steps, int number) {
  for (auto length : steps.work) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    spin(length);
  }
  if (!steps.ends) co_await sleep_for(1h);
  co_return number;
}

template <class... T>
int place(const std::variant<T...>& outcome) {
  return static_cast<int>(outcome.index());
}

// Races of two to four waits with random steps, many at once: a lost cancel shows as a race that
// does not end, since a wait that does not end by itself waits an hour.
TEST(Race, TheFirstToEndEndsTheOthersWhateverTheirSteps) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  Pool pool(4);
  constexpr int rounds = 400;
  constexpr int at_once = 16;
  int stuck = 0;
  int round = 0;
  for (; round < rounds && stuck == 0; ++round) {
    std::vector<std::future<int>> outcomes;
    std::vector<std::vector<bool>> ends;
    for (int i = 0; i < at_once; ++i) {
      std::vector<Steps> plan(2 + random() % 3);
      for (auto& steps : plan) {
        steps.work.resize(random() % 3);
        for (auto& length : steps.work) length = std::chrono::nanoseconds(random() % 40000);
        steps.ends = random() % 3 == 0;
      }
      plan[random() % plan.size()].ends = true;
      auto race = [](std::vector<Steps> plan) -> asio::awaitable<int> {
        switch (plan.size()) {
          case 2:
            co_return place(co_await first_of(branch(plan[0], 0), branch(plan[1], 1)));
          case 3:
            co_return place(co_await first_of(branch(plan[0], 0), branch(plan[1], 1), branch(plan[2], 2)));
          default:
            co_return place(
                co_await first_of(branch(plan[0], 0), branch(plan[1], 1), branch(plan[2], 2), branch(plan[3], 3)));
        }
      };
      std::vector<bool> ending;
      for (auto& steps : plan) ending.push_back(steps.ends);
      ends.push_back(ending);
      outcomes.push_back(asio::co_spawn(pool.io, race(plan), asio::use_future));
    }
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (outcomes[i].wait_for(60s) != std::future_status::ready) {
        ++stuck;
        continue;
      }
      const int first = outcomes[i].get();
      EXPECT_TRUE(ends[i].at(first)) << "answered by a wait that never ends: " << first;
    }
  }
  EXPECT_EQ(stuck, 0) << "in round " << round << " of " << at_once << " races";
}

TEST(Race, AnswersThePlaceOfTheWaitThatEndedFirst) {
  Pool pool(2);
  auto race = []() -> asio::awaitable<std::vector<std::size_t>> {
    std::vector<std::size_t> places;
    places.push_back((co_await first_of(sleep_for(1h), sleep_for(0s))).index());
    auto valued = co_await first_of(sleep_for(1h), branch(Steps{{}, true}, 7), sleep_for(1h));
    places.push_back(valued.index());
    if (valued.index() == 1) places.push_back(static_cast<std::size_t>(std::get<1>(valued)));
    co_return places;
  };
  auto places = asio::co_spawn(pool.io, race(), asio::use_future);
  ASSERT_EQ(places.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(places.get(), (std::vector<std::size_t>{1, 1, 7}));
}

TEST(Race, TheCallersCancelEndsEveryWait) {
  Pool pool(4);
  for (int round = 0; round < 200; ++round) {
    asio::cancellation_signal stop;
    std::promise<void> started;
    std::promise<void> ended;
    // Waits once before the race, so that the cancel meets the race and not the spawn's own start.
    auto race = [](std::promise<void>& started) -> asio::awaitable<void> {
      co_await sleep_for(0s);
      started.set_value();
      Steps hops;
      hops.work = {1us, 2us};
      co_await first_of(sleep_for(1h), branch(hops, 1));
    };
    asio::co_spawn(pool.io, race(started),
                   asio::bind_cancellation_slot(stop.slot(), [&ended](std::exception_ptr) { ended.set_value(); }));
    started.get_future().wait();
    // Emitted on the pool, as a caller's cancel is, at a different point of the race's start each round.
    asio::post(pool.io, [&stop, round] {
      spin(std::chrono::microseconds(round % 20));
      stop.emit(asio::cancellation_type::terminal);
    });
    auto outcome = ended.get_future();
    ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready) << "round " << round;
  }
}

TEST(Race, AllOfEndsTheOthersWhenOneFails) {
  Pool pool(4);
  auto fails = []() -> asio::awaitable<void> {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    throw std::runtime_error("failed");
  };
  for (int round = 0; round < 200; ++round) {
    auto joined = asio::co_spawn(pool.io, all_of(fails(), sleep_for(1h)), asio::use_future);
    ASSERT_EQ(joined.wait_for(60s), std::future_status::ready) << "round " << round;
    EXPECT_THROW(joined.get(), std::runtime_error);
  }
  auto both = asio::co_spawn(pool.io, all_of(sleep_for(1ms), branch(Steps{{}, true}, 3)), asio::use_future);
  ASSERT_EQ(both.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(both.get(), 3);
}

}  // namespace
}  // namespace vorn
