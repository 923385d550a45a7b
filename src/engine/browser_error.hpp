#pragma once
// The failures of browser operations as the assistant reads them: a short code and its one fixed
// sentence, plus whatever members the failing step adds.
#include "core/json.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::engine {

struct OpError {
  std::string_view code;  // always one of the table's fixed texts
  Json extras = Json::object();

  static OpError plain(std::string_view code);
  // The detail is cut to 200 characters.
  static OpError with_detail(std::string_view code, std::string_view detail);
};

// A failed step's outcome, for `co_return failed(...)`.
inline std::unexpected<OpError> failed(OpError error) { return std::unexpected(std::move(error)); }

// The sentence of a code; "failed" for a code not in the table (codes are case-sensitive).
std::string_view browser_error_sentence(std::string_view code);

// Whether the engine may answer this code with this detail ("" for none): the one list of every
// code and detail an assistant reads from the browser.
bool known_browser_error(std::string_view code, std::string_view detail = "");

// {"error": sentence, "code": code} followed by the extras in their order; an extra named `error`
// or `code` replaces that member in place.
Json browser_error_answer(std::string_view code, const Json& extras = Json::object());
Json browser_error_answer(const OpError& error);

}  // namespace vorn::engine
