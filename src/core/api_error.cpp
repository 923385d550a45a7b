/*
 * Builds the failure record and writes it as JSON.
 */
#include "core/api_error.hpp"

namespace vorn {

ApiError make_api_error(std::uint16_t status, std::string detail) { return ApiError{status, std::move(detail), {}, false}; }

Json write_api_error(const ApiError& error) {
  Json out = Json::object();
  out["status"] = error.status;
  out["detail"] = error.detail;
  // Tests presence, not content: a data that holds JSON null is still written.
  if (error.data) out["data"] = *error.data;
  if (error.timeout) out["timeout"] = true;
  return out;
}

}  // namespace vorn
