// Work on the outside world: waited for until a deadline, left behind after it, and counted
// against its own place only.
#include "core/outside_work.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace vorn {
namespace {

using namespace std::chrono_literals;

// A wait that ends only when the test lets it.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

OutsideDeadline in(std::chrono::milliseconds wait) { return std::chrono::steady_clock::now() + wait; }

TEST(OutsideWork, AHungPlaceFillsItsOwnCountAndNoOtherOne) {
  OutsidePlaces places(2);
  Gate gate;
  std::atomic<int> hanging{0};
  auto hang = [&hanging, opened = gate.opened](const OutsideTask&) {
    ++hanging;
    opened.wait();
    return 1;
  };
  for (int i = 0; i < 2; ++i) {
    OutsideWork<int> hung(places, "/mnt/gone", hang);
    // Given up once it hangs: a work given up before its thread began it is never begun at all.
    while (hanging.load() != i + 1) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(hung.wait_until(in(20ms)).error(), OutsideStop::late);
  }
  EXPECT_EQ(places.left_behind("/mnt/gone"), 2u);
  OutsideWork<int> refused(places, "/mnt/gone", hang);
  EXPECT_EQ(refused.wait_until(in(20ms)).error(), OutsideStop::place_full);

  // Another mount keeps answering, on a coroutine as on a thread.
  OutsideWork<int> healthy(places, "/", [](const OutsideTask&) { return 7; });
  EXPECT_EQ(healthy.wait_until(in(5s)).value(), std::optional<int>(7));
  boost::asio::io_context io;
  auto answered = boost::asio::co_spawn(
      io, await_outside<int>(places, "/home", in(5s), [](const OutsideTask&) { return 8; }), boost::asio::use_future);
  io.run();
  EXPECT_EQ(answered.get().value(), std::optional<int>(8));

  // Work that ends frees its place; a job that throws gives nothing.
  gate.open.set_value();
  while (places.left_behind("/mnt/gone") != 0) std::this_thread::sleep_for(5ms);
  OutsideWork<int> thrown(places, "/mnt/gone", [](const OutsideTask&) -> int { throw std::runtime_error("x"); });
  EXPECT_EQ(thrown.wait_until(in(5s)).value(), std::optional<int>());
}

TEST(OutsideWork, WorkLeftBehindIsCountedWhereItWaitsNow) {
  OutsidePlaces places(1);
  Gate moved, release;
  std::atomic<bool> refused_full{false};
  OutsideWork<int> walk(places, "/", [&](const OutsideTask& task) {
    task.move_to("/mnt/nfs");
    moved.open.set_value();
    release.opened.wait();
    refused_full = !task.move_to("/mnt/other") && task.given_up();
    return 0;
  });
  moved.opened.wait();
  EXPECT_EQ(walk.wait_until(in(10ms)).error(), OutsideStop::late);
  EXPECT_EQ(places.left_behind("/mnt/nfs"), 1u);
  EXPECT_EQ(places.left_behind("/"), 0u);

  // A place full of hung work is left alone by work that would go there.
  Gate other_release;
  OutsideWork<int> hung(places, "/mnt/other", [opened = other_release.opened](const OutsideTask&) {
    opened.wait();
    return 0;
  });
  EXPECT_EQ(hung.wait_until(in(10ms)).error(), OutsideStop::late);
  release.open.set_value();
  while (places.left_behind("/mnt/nfs") != 0) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(refused_full);
  other_release.open.set_value();
  while (places.left_behind("/mnt/other") != 0) std::this_thread::sleep_for(5ms);
}


// A burst at one place holds no more threads than its cap: the rest wait their turn without one,
// and once every running work there was given up, the place refuses at once and drops who waits.
TEST(OutsideWork, ABurstNeverRunsMoreThanTheCapAtOnePlace) {
  OutsidePlaces places(4);
  Gate gate;
  std::atomic<int> ran{0};
  std::vector<OutsideWork<int>> hung;
  for (int i = 0; i < 64; ++i)
    hung.emplace_back(places, "/mnt/gone", [&ran, opened = gate.opened](const OutsideTask&) {
      ++ran;
      opened.wait();
      return 1;
    });
  EXPECT_EQ(places.in_flight("/mnt/gone"), 4u);
  while (ran.load() != 4) std::this_thread::sleep_for(1ms);
  for (auto& work : hung) EXPECT_FALSE(work.wait_until(in(10ms)).has_value());
  EXPECT_EQ(places.left_behind("/mnt/gone"), 4u);
  EXPECT_EQ(places.in_flight("/mnt/gone"), 4u);
  OutsideWork<int> refused(places, "/mnt/gone", [](const OutsideTask&) { return 2; });
  EXPECT_EQ(refused.wait_until(in(5s)).error(), OutsideStop::place_full);

  // The hang ends: the threads are free again and the place takes work.
  gate.open.set_value();
  while (places.in_flight("/mnt/gone") != 0) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ran.load(), 4);
  OutsideWork<int> again(places, "/mnt/gone", [](const OutsideTask&) { return 3; });
  EXPECT_EQ(again.wait_until(in(30s)).value(), std::optional<int>(3));
}

// A healthy place serves a burst far above its cap, in turns, and every caller gets its value.
TEST(OutsideWork, AHealthyPlaceServesABurstInTurns) {
  OutsidePlaces places(4);
  std::atomic<int> at_once{0}, most{0};
  std::vector<OutsideWork<int>> works;
  for (int i = 0; i < 64; ++i)
    works.emplace_back(places, "/", [&, i](const OutsideTask&) {
      const int now = ++at_once;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(1ms);
      --at_once;
      return i;
    });
  for (int i = 0; i < 64; ++i) EXPECT_EQ(works[i].wait_within({5s, 60s}).value(), std::optional<int>(i));
  EXPECT_LE(most.load(), 4);
}

// A bound on signs of life waits for a work that keeps waking (a slow disk answering each call)
// well past its stall, and gives up on one that sleeps for good after about the stall.
TEST(OutsideWork, ABoundOnSignsOfLifeTellsSlowFromDead) {
  OutsidePlaces places(4);
  const std::chrono::steady_clock::duration stall = 2s;
  OutsideWork<int> slow(places, "/slow", [stall](const OutsideTask&) {
    for (int i = 0; i < 30; ++i) std::this_thread::sleep_for(stall / 10);
    return 5;
  });
  EXPECT_EQ(slow.wait_within({stall, 120s}).value(), std::optional<int>(5));

  Gate gate;
  OutsideWork<int> dead(places, "/dead", [opened = gate.opened](const OutsideTask&) {
    opened.wait();
    return 6;
  });
  const auto start = std::chrono::steady_clock::now();
  boost::asio::io_context io;
  auto waited = boost::asio::co_spawn(io, dead.wait(OutsideBound{stall, 120s}), boost::asio::use_future);
  io.run();
  EXPECT_EQ(waited.get().error(), OutsideStop::late);
  EXPECT_GE(std::chrono::steady_clock::now() - start, stall);
  EXPECT_EQ(places.left_behind("/dead"), 1u);
  gate.open.set_value();
  while (places.left_behind("/dead") != 0) std::this_thread::sleep_for(5ms);

  // Several callers of one work each get the value.
  OutsideWork<std::string> once(places, "/", [](const OutsideTask&) { return std::string("shared"); });
  auto second = once.share();
  EXPECT_EQ(once.wait_within({stall, 60s}).value(), std::optional<std::string>("shared"));
  EXPECT_EQ(second.wait_within({stall, 60s}).value(), std::optional<std::string>("shared"));
}

// Every coroutine waiting on one shared work hears of its end, not only the last one to wait: the
// others would sit until their next look, the bound's most when the work is past its commit.
TEST(OutsideWork, EveryCoroutineWaitingOnASharedWorkHearsItsEnd) {
  OutsidePlaces places(4);
  Gate gate;
  OutsideWork<int> work(places, "/", [opened = gate.opened](const OutsideTask& task) {
    task.commit();
    opened.wait();
    return 9;
  });
  boost::asio::io_context io;
  std::deque<OutsideWork<int>> callers;
  std::vector<std::future<std::expected<std::optional<int>, OutsideStop>>> answers;
  for (int i = 0; i < 3; ++i) {
    auto& by_bound = callers.emplace_back(work.share());
    answers.push_back(boost::asio::co_spawn(io, by_bound.wait(OutsideBound{10min, 10min}), boost::asio::use_future));
    auto& by_deadline = callers.emplace_back(work.share());
    answers.push_back(boost::asio::co_spawn(io, by_deadline.wait(in(600'000ms)), boost::asio::use_future));
  }
  io.poll();  // every wait has begun
  gate.open.set_value();
  io.run_for(2min);  // a hang guard only: a waiter left asleep would wait ten minutes
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(answer.get().value(), std::optional<int>(9));
  }
}

// A work past its commit (a write begun) is waited for however long its thread shows no life, up to
// the bound's most, where it is "unfinished" rather than late; one whose caller left first never
// commits.
TEST(OutsideWork, AWorkPastItsCommitIsWaitedForUntilItEnds) {
  OutsidePlaces places(4);
  const OutsideBound bound{50ms, 60s};
  OutsideWork<int> slow(places, "/slow", [](const OutsideTask& task) {
    if (!task.commit()) return 0;
    std::this_thread::sleep_for(20 * 50ms);  // no sign of life for twenty stalls
    return 7;
  });
  EXPECT_EQ(slow.wait_within(bound).value(), std::optional<int>(7));

  Gate hung;
  OutsideWork<int> stuck(places, "/stuck", [opened = hung.opened](const OutsideTask& task) {
    if (!task.commit()) return 0;
    opened.wait();
    return 8;
  });
  EXPECT_EQ(stuck.wait_within({50ms, 300ms}).error(), OutsideStop::unfinished);
  hung.open.set_value();

  Gate late;
  std::promise<bool> committed;
  OutsideWork<int> left(places, "/left", [opened = late.opened, &committed](const OutsideTask& task) {
    opened.wait();
    committed.set_value(task.commit());
    return 9;
  });
  EXPECT_EQ(left.wait_within(bound).error(), OutsideStop::late);
  late.open.set_value();
  EXPECT_FALSE(committed.get_future().get());
  while (places.left_behind("/stuck") + places.left_behind("/left") != 0) std::this_thread::sleep_for(5ms);
}

}  // namespace
}  // namespace vorn
