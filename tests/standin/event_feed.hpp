#pragma once
// Answers whose body the test writes piece by piece (server-sent event streams): a reply that
// carries a Feed sends its head at once, then each piece as one chunk as soon as the test sends
// it, until the test ends the body or cuts the connection. The feed also tells the test when the
// client has hung up.
#include "standin/standin.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vorn::standin {

class Feed : public std::enable_shared_from_this<Feed> {
 public:
  struct Item {
    enum class Kind { piece, end, cut } kind;
    std::string text;
  };

  // A reply with status 200 and the content type of event streams.
  static Reply reply(std::shared_ptr<Feed> feed);

  void send(std::string piece);
  void end();  // the body ends cleanly
  void cut();  // the connection drops without ending the body

  // Test side: wait until the answer's head went out, or until the client closed its end.
  bool wait_opened(std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool wait_hung_up(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Server side.
  struct Waiter;
  void attach(std::shared_ptr<Waiter> waiter);
  std::optional<Item> take();  // the next item, if one is queued
  bool hung_up() const;
  void mark_opened();
  void mark_hung_up();

 private:
  void push(Item item);
  void wake();

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Item> items_;
  std::shared_ptr<Waiter> waiter_;
  bool opened_ = false;
  bool hung_up_ = false;
};

}  // namespace vorn::standin
