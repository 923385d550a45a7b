#pragma once
// The text so far of an agent's latest messages: a message comes in parts, and each time it is
// shown whole. Its parts come together (subagents running side by side may interleave a few), so
// only the latest messages are kept: a long turn's thousands of finished ones are forgotten.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace vorn {

class MessageTexts {
 public:
  static constexpr std::size_t kept = 16;

  // The message's text with `part` added after a blank line.
  const std::string& add(const std::string& message_id, std::string_view part);

 private:
  std::deque<std::pair<std::string, std::string>> latest_;
};

}  // namespace vorn
