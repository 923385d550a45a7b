#pragma once
// A headless Chromium on its DevTools pipe, as the engine tests need it: a fresh profile, quiet
// switches, fixture site names mapped to 127.0.0.1. Dropping it kills Chromium's process group.
#include "engine/devtools_pipe.hpp"
#include "support/fixtures.hpp"

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vorn::testing {

class TestChromium {
 public:
  static std::expected<std::unique_ptr<TestChromium>, std::string> launch(std::vector<std::string> extra_args = {});
  ~TestChromium();

  // The pipe ends, once.
  engine::PipeEnds take_pipe();
  // Never blocks and never reaps: whether Chromium has exited.
  bool exited() const;
  pid_t pid() const { return pid_; }
  void kill_now();

 private:
  TestChromium() = default;
  pid_t pid_ = -1;
  bool reaped_ = false;
  engine::PipeEnds pipe_;
  TempDir profile_;
};

}  // namespace vorn::testing
