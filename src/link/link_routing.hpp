#pragma once
// The routing of one link request to the operation its row names.
#include "link/link_host.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vorn {

class AppLinkHost;

boost::asio::awaitable<LinkOpResult> run_link_op(AppLinkHost& host, std::shared_ptr<RequestStream> stream,
                                                 LinkRequest request);

// The status answer: whether the browser is busy, its defaults and the operations it offers.
Json link_status_answer(const AppLinkHost& host);

}  // namespace vorn
