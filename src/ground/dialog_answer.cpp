/*
 * Turns a dialog's callback on the main thread into a value that a task can await, using a
 * one-slot channel and a shared sender.
 */
#include "ground/dialog_answer.hpp"

#include "shell/main_thread.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <utility>

namespace vorn {
namespace {

namespace asio = boost::asio;

using AnswerChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<FolderChoice>)>;

// Sends the choice once; going away without one tells the waiting task the dialog closed.
struct Answer {
  std::shared_ptr<AnswerChannel> channel;
  bool sent = false;
  void send(std::optional<FolderChoice> choice) {
    if (std::exchange(sent, true)) return;
    channel->try_send(boost::system::error_code{}, std::move(choice));
  }
  ~Answer() { send(std::nullopt); }
};

}  // namespace

asio::awaitable<std::optional<FolderChoice>> dialog_answer(DialogShow show) {
  // Room for one message lets the dialog answer before the task has begun to receive.
  auto channel = std::make_shared<AnswerChannel>(co_await asio::this_coro::executor, 1);
  {
    // The block drops this function's own reference before the wait. Held across it, the sender
    // would never be destroyed, and a dialog that went away silently would leave the task waiting.
    auto answer = std::make_shared<Answer>();
    answer->channel = channel;
    shell::post_to_main([show = std::move(show), answer]() mutable {
      show([answer](FolderChoice choice) { answer->send(std::move(choice)); });
    });
  }
  co_return co_await channel->async_receive(asio::use_awaitable);
}

}  // namespace vorn
