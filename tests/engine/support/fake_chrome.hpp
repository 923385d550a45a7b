#pragma once
// The Chrome end of a DevTools pipe, played by the test: it reads the commands the engine writes
// and writes whatever bytes the test chooses, split however the test likes.
#include "core/json.hpp"
#include "engine/devtools_pipe.hpp"
#include "engine/pipe_frames.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace vorn::testing {

class FakeChrome {
 public:
  FakeChrome() {
    int commands[2], answers[2];
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) std::abort();
    engine_side_ = engine::PipeEnds{OwnedFd(commands[1]), OwnedFd(answers[0])};
    from_engine_ = OwnedFd(commands[0]);
    to_engine_ = OwnedFd(answers[1]);
  }

  engine::PipeEnds take_engine_side() { return std::move(engine_side_); }

  // The next command the engine wrote, or nothing within the limit.
  std::optional<Json> read_command(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    for (;;) {
      if (auto nul = buffer_.find('\0'); nul != std::string::npos) {
        auto command = engine::parse_frame(std::string_view(buffer_).substr(0, nul));
        buffer_.erase(0, nul + 1);
        return command;
      }
      pollfd wait{from_engine_.get(), POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t got = ::read(from_engine_.get(), chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Reads commands until one with this method; answers nothing.
  std::optional<Json> read_until(const std::string& method) {
    while (auto command = read_command())
      if ((*command)["method"] == method) return command;
    return std::nullopt;
  }

  void write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t put = ::write(to_engine_.get(), bytes.data() + done, bytes.size() - done);
      if (put <= 0) return;
      done += static_cast<std::size_t>(put);
    }
  }
  static std::string frame(const Json& message) { return message.dump() + std::string(1, '\0'); }
  void send(const Json& message) { write(frame(message)); }
  void answer(const Json& command, Json result = Json::object()) {
    send(Json{{"id", command["id"]}, {"result", std::move(result)}});
  }
  // Answers the engine's two awaited start-up calls.
  void answer_start_up() {
    auto fetch = read_until("Fetch.enable");
    auto attach = read_until("Target.setAutoAttach");
    if (fetch) answer(*fetch);
    if (attach) answer(*attach);
  }
  void close_pipe() { to_engine_.reset(); }

 private:
  engine::PipeEnds engine_side_;
  OwnedFd from_engine_;
  OwnedFd to_engine_;
  std::string buffer_;
};

}  // namespace vorn::testing
