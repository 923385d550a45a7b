/*
 * Gives the link task its two ways to a token: the current one, and a new one in place of a token
 * that was refused. Both callbacks share ownership of the client and the store.
 */
#include "link/link_services.hpp"

#include "account/access.hpp"

namespace vorn {

LinkTokenSource link_token_source(std::shared_ptr<HttpClient> client, std::shared_ptr<SessionStore> store,
                                  std::string server) {
  return {
      .current = [client, store, server]() { return access_token(*client, *store, server); },
      .refresh = [client, store, server](std::string refused) {
        return refresh_tokens(*client, *store, server, std::move(refused));
      },
  };
}

}  // namespace vorn
