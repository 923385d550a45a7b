#pragma once
// One browser session on the link: `session.open` claims the host's browser slot, starts the
// guard, the browser and its engine, answers, and then keeps the request stream open for the
// engine's events until the first end reason, which it reports last before releasing the browser.
#include "link/link_host.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>

namespace vorn {

class AppLinkHost;
struct BrowserSession;

inline constexpr std::size_t session_id_limit = 80;
inline constexpr std::size_t private_values_limit = 6000;

// Runs as the request stream's task for the whole session; it sends its own answer and lines.
boost::asio::awaitable<LinkOpResult> open_browser_session(AppLinkHost& host, std::shared_ptr<RequestStream> stream,
                                                          LinkRequest request);

// The host's current session when the request's `session` member names it; a missing or
// non-text member matches any session.
std::shared_ptr<BrowserSession> request_session(const AppLinkHost& host, const LinkRequest& request);

// Answers a request with the browser failure of `code`.
boost::asio::awaitable<void> send_browser_error(RequestStream& stream, std::string_view code);

}  // namespace vorn
