#pragma once
// One engine per browser session: a task that owns the DevTools pipe and an event loop that owns
// the engine's state. Everyone else talks to the loop through an EngineHandle.
#include "core/async_mutex.hpp"
#include "engine/devtools_pipe.hpp"
#include "engine/engine_state.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace vorn::engine {

struct EngineParams {
  std::optional<std::filesystem::path> cache_folder;
  std::function<bool()> bring_forward;  // brings the browser's window to the front
  NowFunction now;                      // the steady clock when empty
};

struct EngineStart {
  PipeEnds pipe;
  std::string leftover;  // bytes read past the handshake
  std::shared_ptr<GuardControl> guard;
  std::shared_ptr<SessionNotes> notes;
  std::shared_ptr<SharedRecord> shared;  // made here when empty
  std::shared_ptr<EndReasonSlot> end_reason;  // made here when empty; holds the reason once ended
  EngineParams params;
};

struct EngineLinks;
struct RequestSender;

class EngineHandle {
 public:
  // A DevTools call, browser-level without a session id.
  boost::asio::awaitable<CallResult> call(std::optional<std::string> session_id, std::string method, Json params,
                                          Duration deadline) const;
  // A call to a tab's page: "gone" when there is no such tab.
  boost::asio::awaitable<CallResult> tab_call(std::uint32_t tab, std::string method, Json params,
                                              Duration deadline) const;
  // Runs a job on the loop with the engine state; false when the engine has ended.
  boost::asio::awaitable<bool> run_job(std::function<void(EngineState&)> job) const;
  // A job with a result (std::monostate for a job without one); nothing when the engine has ended.
  template <class Fn>
  using RunResult = std::conditional_t<std::is_void_v<std::invoke_result_t<Fn, EngineState&>>, std::monostate,
                                       std::invoke_result_t<Fn, EngineState&>>;
  template <class Fn>
  boost::asio::awaitable<std::optional<RunResult<Fn>>> run(Fn fn) const {
    auto out = std::make_shared<std::optional<RunResult<Fn>>>();
    // Named first: g++ 12 may destroy a temporary of a co_await expression twice.
    std::function<void(EngineState&)> job = job_filling(out, std::move(fn));
    bool ran = co_await run_job(std::move(job));
    if (!ran) co_return std::nullopt;
    co_return std::move(*out);
  }
  // Records the reason unless one is set, then has the loop stop.
  boost::asio::awaitable<void> end(std::string reason) const;

  // The next notice, or nothing once the engine has ended.
  boost::asio::awaitable<std::optional<Json>> next_notice() const;
  // True once both start-up calls succeeded; false when the engine ended first.
  boost::asio::awaitable<bool> started() const;
  // Returns once the event loop has ended.
  boost::asio::awaitable<void> finished() const;
  std::optional<std::string> end_reason() const;
  std::shared_ptr<EndReasonSlot> end_reason_slot() const { return end_reason_; }

  SessionNotes& notes() const { return *notes_; }
  GuardControl& guard() const { return *guard_; }
  SharedRecord& shared() const { return *shared_; }
  AsyncMutex& operation_lock() const { return *operation_lock_; }
  const EngineParams& params() const { return params_; }
  Instant started_at() const { return started_at_; }
  Instant now() const { return params_.now(); }
  bool bring_forward() const { return params_.bring_forward && params_.bring_forward(); }

 private:
  // Built outside the coroutine: g++ 12 mishandles lambdas capturing a coroutine's parameters.
  template <class Fn>
  static std::function<void(EngineState&)> job_filling(std::shared_ptr<std::optional<RunResult<Fn>>> out, Fn fn) {
    return [out = std::move(out), fn = std::move(fn)](EngineState& state) mutable {
      if constexpr (std::is_void_v<std::invoke_result_t<Fn, EngineState&>>) {
        fn(state);
        out->emplace();
      } else {
        out->emplace(fn(state));
      }
    };
  }

  friend EngineHandle start_engine(boost::asio::any_io_executor, EngineStart);
  std::shared_ptr<EngineLinks> links_;
  std::shared_ptr<RequestSender> sender_;
  std::shared_ptr<SessionNotes> notes_;
  std::shared_ptr<GuardControl> guard_;
  std::shared_ptr<SharedRecord> shared_;
  std::shared_ptr<EndReasonSlot> end_reason_;
  std::shared_ptr<AsyncMutex> operation_lock_;
  EngineParams params_;
  Instant started_at_{};
};

// Starts the pipe task and the event loop; never fails.
EngineHandle start_engine(boost::asio::any_io_executor executor, EngineStart start);

}  // namespace vorn::engine
