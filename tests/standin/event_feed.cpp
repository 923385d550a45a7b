/*
 * Streams a reply's body from a queue that the test fills and a coroutine on the socket's executor
 * empties. send(), end() and cut() append items under the lock and then wake the writer;
 * write_feed takes them in order and sleeps on a timer when none is left. A second coroutine reads
 * the socket to notice the client leaving, which wakes the writer too. The opened and hung-up
 * flags travel the other way, through a condition variable the test waits on.
 */
#include "standin/event_feed.hpp"

#include "standin/feed_writer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>

namespace vorn::standin {

namespace asio = boost::asio;
using asio::ip::tcp;

// The timer the server's writer sleeps on while the feed is empty; waking cancels it.
struct Feed::Waiter {
  // This expiry is never reached in practice, so the wait ends by a cancel.
  explicit Waiter(asio::any_io_executor executor) : timer(executor, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;
};

Reply Feed::reply(std::shared_ptr<Feed> feed) {
  Reply reply;
  reply.headers = {{"Content-Type", "text/event-stream"}};
  reply.feed = std::move(feed);
  return reply;
}

void Feed::send(std::string piece) { push({Item::Kind::piece, std::move(piece)}); }
void Feed::end() { push({Item::Kind::end, {}}); }
void Feed::cut() { push({Item::Kind::cut, {}}); }

void Feed::push(Item item) {
  {
    std::lock_guard hold(lock_);
    items_.push_back(std::move(item));
  }
  wake();
}

void Feed::wake() {
  // Copied under the lock and used outside it. It is null until write_feed attaches one; items
  // pushed before that just stay in the queue until the writer's first take().
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard hold(lock_);
    waiter = waiter_;
  }
  // An Asio timer must not be used from two threads at once, so the cancel runs on the timer's own
  // executor. With one thread running that executor, the cancel also cannot fall between the
  // writer's empty take() and its async_wait and get lost.
  if (waiter) asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
}

bool Feed::wait_opened(std::chrono::milliseconds limit) {
  std::unique_lock hold(lock_);
  return changed_.wait_for(hold, limit, [this] { return opened_; });
}

bool Feed::wait_hung_up(std::chrono::milliseconds limit) {
  std::unique_lock hold(lock_);
  return changed_.wait_for(hold, limit, [this] { return hung_up_; });
}

void Feed::attach(std::shared_ptr<Waiter> waiter) {
  std::lock_guard hold(lock_);
  waiter_ = std::move(waiter);
}

std::optional<Feed::Item> Feed::take() {
  std::lock_guard hold(lock_);
  if (items_.empty()) return std::nullopt;
  Item item = std::move(items_.front());
  items_.pop_front();
  return item;
}

bool Feed::hung_up() const {
  std::lock_guard hold(lock_);
  return hung_up_;
}

void Feed::mark_opened() {
  std::lock_guard hold(lock_);
  opened_ = true;
  changed_.notify_all();
}

void Feed::mark_hung_up() {
  {
    std::lock_guard hold(lock_);
    hung_up_ = true;
    changed_.notify_all();
  }
  wake();
}

namespace {

std::string head_of(const Reply& reply) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Stand-in\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  return head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
}

// The size is written in hex: a piece of 26 bytes starts with 1a. The piece must not be empty,
// because a chunk of size 0 ends the body.
std::string chunk_of(const std::string& piece) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return size + piece + "\r\n";
}

// The client sends nothing after its request; a finished read means it closed its end.
asio::awaitable<void> watch_hang_up(std::shared_ptr<tcp::socket> socket, std::shared_ptr<Feed> feed) {
  char byte;
  for (;;) {
    auto [error, read] = co_await socket->async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
    if (error) break;
  }
  feed->mark_hung_up();
}

}  // namespace

asio::awaitable<void> write_feed(std::shared_ptr<tcp::socket> socket, const Reply& reply) {
  auto feed = reply.feed;
  auto waiter = std::make_shared<Feed::Waiter>(socket->get_executor());
  feed->attach(waiter);
  auto [head_error, head_written] = co_await asio::async_write(*socket, asio::buffer(head_of(reply)),
                                                               asio::as_tuple(asio::use_awaitable));
  // Set even when the head could not be written, so wait_opened does not sit out its limit.
  feed->mark_opened();
  if (head_error) co_return;
  asio::co_spawn(socket->get_executor(), watch_hang_up(socket, feed), asio::detached);
  for (;;) {
    auto item = feed->take();
    if (!item) {
      // Checked only once the queue is empty, so items queued before the hang-up are still tried
      // first.
      if (feed->hung_up()) break;
      waiter->timer.expires_at(asio::steady_timer::time_point::max());
      co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // Leaves without writing the final 0 chunk, which is how a client can tell that the body is
    // incomplete.
    if (item->kind == Feed::Item::Kind::cut) break;
    const std::string out = item->kind == Feed::Item::Kind::end ? std::string("0\r\n\r\n") : chunk_of(item->text);
    auto [error, written] = co_await asio::async_write(*socket, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
    if (error || item->kind == Feed::Item::Kind::end) break;
  }
  feed->attach(nullptr);
}

}  // namespace vorn::standin
