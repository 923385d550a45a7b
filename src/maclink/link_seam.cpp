/*
 * Both calls complete at once and leave their arguments untouched.
 */
#include "maclink/link_seam.hpp"

namespace vorn {

boost::asio::awaitable<void> refresh_mac_link(const App&) { co_return; }

boost::asio::awaitable<void> reset_mac_link(AppState&) { co_return; }

}  // namespace vorn
