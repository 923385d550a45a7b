#pragma once
// The queues between the engine's event loop, its pipe task and the callers. Kept out of the
// public headers: the channel headers are heavy.
#include "core/wake_signal.hpp"
#include "engine/devtools_pipe.hpp"
#include "engine/engine_state.hpp"
#include "engine/pipe_frames.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>

namespace vorn::engine {

template <class T>
using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

struct CallRequest {
  std::optional<std::string> session_id;
  std::string method;
  Json params;
  Duration deadline;
  ReplySlot<CallResult> reply;
};
struct TabCallRequest {
  std::uint32_t tab = 0;
  std::string method;
  Json params;
  Duration deadline;
  ReplySlot<CallResult> reply;
};
struct RunRequest {
  std::function<void(EngineState&)> job;
  ReplySlot<bool> done;
};
struct EndRequest {
  std::string reason;
};
// The guard's judgement of one hop's destination.
struct CheckResultRequest {
  std::uint64_t check = 0;
  std::string key;
  std::size_t hop = 0;
  std::optional<std::string> refusal;
};
using EngineRequest = std::variant<CallRequest, TabCallRequest, RunRequest, EndRequest, CheckResultRequest>;

struct RequestSender;

struct EngineLinks {
  explicit EngineLinks(boost::asio::any_io_executor executor)
      : strand(boost::asio::make_strand(executor)),
        outbound(strand, 8192),
        inbound(strand, 256),
        requests(strand, 64),
        notices(strand, 64),
        finished(strand, 1),
        startup(strand, 1) {}

  boost::asio::strand<boost::asio::any_io_executor> strand;
  Channel<std::string> outbound;          // command frames for the pipe task
  Channel<PipeMessage> inbound;           // parsed messages from the pipe task
  Channel<EngineRequest> requests;        // closed when every handle has gone
  Channel<std::optional<Json>> notices;   // nothing marks the end
  WakeSignal wake;  // the loop's wake-up: something arrived for it
  // Closed when the loop has ended / when start-up has been decided.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> finished;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> startup;
  // Checks post their results through it without keeping the engine alive.
  std::weak_ptr<RequestSender> sender;
  std::atomic<bool> started_ok{false};
  std::atomic<bool> notices_over{false};

  void wake_loop() { wake.notify(); }
};

// The requests' sending side: when the last copy goes, the queue closes and the engine stops.
struct RequestSender {
  std::shared_ptr<EngineLinks> links;
  explicit RequestSender(std::shared_ptr<EngineLinks> l) : links(std::move(l)) {}
  RequestSender(const RequestSender&) = delete;
  RequestSender& operator=(const RequestSender&) = delete;
  ~RequestSender() {
    links->requests.close();
    links->wake_loop();
  }
};

}  // namespace vorn::engine

namespace vorn::engine {

// Owns both pipe ends for the rest of the session: frames from the outbound queue are written,
// what Chrome writes is split and parsed into the inbound queue (PipeEnded last).
boost::asio::awaitable<void> cdp_client_task(PipeEnds pipe, std::string leftover, std::shared_ptr<EngineLinks> links);

}  // namespace vorn::engine
