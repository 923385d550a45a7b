// Work on the outside world: waited for until a deadline, left behind after it, and counted
// against its own place only.
#include "core/outside_work.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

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
  auto hang = [opened = gate.opened](const OutsideTask&) {
    opened.wait();
    return 1;
  };
  for (int i = 0; i < 2; ++i) {
    OutsideWork<int> hung(places, "/mnt/gone", hang);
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

}  // namespace
}  // namespace vorn
