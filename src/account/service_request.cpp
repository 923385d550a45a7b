/*
 * Builds a JSON POST by plain concatenation, so the route must bring its own leading slash, as
 * "/login" does.
 */
#include "account/service_request.hpp"

namespace vorn {

HttpRequest portal_post(const std::string& server, std::string_view route, const Json& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = server + "/api/portal" + std::string(route);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = dump_compact(body);
  return request;
}

}  // namespace vorn
