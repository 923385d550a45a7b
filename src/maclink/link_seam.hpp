#pragma once
// What sign-in, sign-out and the settings ask of the Mac link: bring it in line with the current
// sign-in and switches, or take it down. Until the link itself exists there is nothing to do.
#include <boost/asio/awaitable.hpp>

namespace vorn {

class App;
struct AppState;

// Never fails; callers await it and go on whatever happened.
boost::asio::awaitable<void> refresh_mac_link(const App& app);
// Empties the cached switch records and stops the running link, waiting until it has stopped.
boost::asio::awaitable<void> reset_mac_link(AppState& st);

}  // namespace vorn
