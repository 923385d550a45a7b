#pragma once
// Where the link's bearer token comes from.
#include "link/link_task.hpp"

#include <memory>
#include <string>

namespace vorn {

class HttpClient;
class SessionStore;

// The signed-in session's token for `server`, and its single-flight refresh after a refusal.
LinkTokenSource link_token_source(std::shared_ptr<HttpClient> client, std::shared_ptr<SessionStore> store,
                                  std::string server);

}  // namespace vorn
