#pragma once
// Calls from the interface to the agent on a project computer: only twelve routes, checked path
// by path, sent with the connection's token and one fresh connection after a refused token.
#include "account/boxes.hpp"

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace vorn {

// No body, a JSON body, or raw bytes.
using BoxBody = std::variant<std::monostate, Json, std::string>;

inline constexpr std::size_t box_answer_limit = 41'943'040;

struct BoxRequest {
  BoxAccess access;
  std::string pid;
  std::string method;
  std::string path;
  BoxBody body;
  std::chrono::milliseconds time_limit{30'000};
  bool ticket = false;  // adds x-opencode-ticket: 1
  std::size_t answer_limit = box_answer_limit;  // a larger answer is refused
};

struct BoxAnswer {
  std::uint16_t status = 0;
  std::string body;
};

inline constexpr std::size_t box_raw_body_limit = 104'857'600;

// The decoded segments of an API path, or nothing when the path is refused.
std::optional<std::vector<std::string>> check_box_path(std::string_view path);
bool box_route_allowed(std::string_view method, const std::vector<std::string>& segments);
std::optional<std::string> box_url(std::string_view code_origin, std::string_view path);

boost::asio::awaitable<std::expected<BoxAnswer, ApiError>> box_request(BoxRequest request);

Json decode_box_body(std::string_view bytes, bool as_text);

boost::asio::awaitable<CommandResult> box_call_command(CommandContext& ctx);

}  // namespace vorn
