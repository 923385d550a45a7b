#pragma once
// A one-shot reply between tasks: the answering side gives one value at most; when every copy of
// the answering side is gone without an answer, the waiting side sees the reply as dropped.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>

namespace vorn::engine {

template <class T>
class ReplySlot {
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

  struct State {
    std::shared_ptr<Channel> channel;
    bool answered = false;
    ~State() {
      if (!answered && channel) channel->close();
    }
  };

 public:
  // The answering side and the awaitable wait for its value (nothing when dropped).
  static std::pair<ReplySlot, std::shared_ptr<Channel>> make(boost::asio::any_io_executor executor) {
    auto channel = std::make_shared<Channel>(executor, 1);
    ReplySlot slot;
    slot.state_ = std::make_shared<State>();
    slot.state_->channel = channel;
    return {std::move(slot), channel};
  }

  static boost::asio::awaitable<std::optional<T>> wait(std::shared_ptr<Channel> channel) {
    auto [error, value] = co_await channel->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
  }

  void answer(T value) const {
    if (!state_ || state_->answered) return;
    state_->answered = true;
    state_->channel->try_send(boost::system::error_code{}, std::move(value));
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vorn::engine
