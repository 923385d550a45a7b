/*
 * Builds the link's token callbacks and picks the Files assistant from the settings.
 */
#include "maclink/link_services.hpp"

#include "account/access.hpp"
#include "core/ids.hpp"

namespace vorn {

LinkTokenSource link_token_source(std::shared_ptr<HttpClient> client, std::shared_ptr<SessionStore> store,
                                  std::string server) {
  // Both callbacks hold their own copies of the shared pointers and the server, so they stay
  // usable after this call returns.
  return {
      .current = [client, store, server]() { return access_token(*client, *store, server); },
      .refresh = [client, store, server](std::string refused) {
        return refresh_tokens(*client, *store, server, std::move(refused));
      },
  };
}

std::optional<std::string> files_assistant(const Settings& settings, bool allowed) {
  // The test for a missing id comes first because is_safe_id dereferences it.
  if (!allowed || settings.demo || !settings.mac_files_assistant || !is_safe_id(*settings.mac_files_assistant)) {
    return std::nullopt;
  }
  return settings.mac_files_assistant;
}

}  // namespace vorn
