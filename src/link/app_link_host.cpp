/*
 * Passes link requests on to the link operations, and answers a lost peer or a switched-off
 * browser feature by releasing the running browser.
 */
#include "link/app_link_host.hpp"

#include "bridges/files_ops.hpp"
#include "link/link_routing.hpp"

namespace vorn {

boost::asio::awaitable<LinkOpResult> AppLinkHost::handle_link_request(std::shared_ptr<RequestStream> stream,
                                                                     LinkRequest request) {
  return run_link_op(*this, std::move(stream), std::move(request));
}

void AppLinkHost::link_peer_gone() { release_browser(*browser); }

void AppLinkHost::link_switch(std::string_view feature, bool on) {
  if (feature == "browser") {
    // Set before the release, so a session claimed after this point is refused.
    switched_off = !on;
    if (!on) release_browser(*browser);
  } else if (feature == "files" && files) {
    set_files_service_switch(*files, on);
  }
}

}  // namespace vorn
