#pragma once
#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The service answered, but not in the shape asked for.
inline constexpr std::string_view answer_not_understood = "Vorn's answer wasn't understood";

// The failure record of the commands that talk to the service or a project computer.
struct ApiError {
  std::uint16_t status = 0;  // 0 when no answer came at all
  std::string detail;
  std::optional<Json> data;  // the service's whole answer body when it was JSON
  bool timeout = false;
};

ApiError make_api_error(std::uint16_t status, std::string detail);

// {status, detail, data?, timeout?}: `data` only when present, `timeout` only when true.
Json write_api_error(const ApiError& error);

}  // namespace vorn
