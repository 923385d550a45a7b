#pragma once
// Two small services of the link host: where the link's bearer token comes from, and which
// assistant Files on this computer serves.
#include "ground/settings.hpp"
#include "maclink/link_task.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vorn {

class HttpClient;
class SessionStore;

// The signed-in session's token for `server`, and its single-flight refresh after a refusal.
LinkTokenSource link_token_source(std::shared_ptr<HttpClient> client, std::shared_ptr<SessionStore> store,
                                  std::string server);

// The Files assistant of the settings, when `allowed`, not in the demo, and its id is safe.
std::optional<std::string> files_assistant(const Settings& settings, bool allowed);

}  // namespace vorn
