#pragma once
// The account's own requests to the service: JSON posts under the portal prefix, without a session.
#include "core/json.hpp"
#include "net/http_client.hpp"

#include <string>
#include <string_view>

namespace vorn {

// POST {server}/api/portal{route} with the body as compact JSON. (Built outside coroutines: g++ 12
// cannot compile brace-initialised lists inside them.)
HttpRequest portal_post(const std::string& server, std::string_view route, const Json& body);

}  // namespace vorn
