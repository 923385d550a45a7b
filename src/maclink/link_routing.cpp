#include "maclink/link_routing.hpp"

#include "maclink/app_link_host.hpp"

namespace vorn {

Json link_status_answer(const AppLinkHost& host) {
  const bool busy = host.browser->slot.with([](const auto& session) { return session != nullptr; });
  return Json{{"ok", true},         {"busy", busy},    {"tabs", Json::array()}, {"locked", false},
              {"handed", false},    {"engine", "1"},   {"caps", browser_caps()}};
}

boost::asio::awaitable<LinkOpResult> run_link_op(AppLinkHost& host, std::shared_ptr<RequestStream> stream,
                                                 LinkRequest request) {
  if (request.op->kind == LinkOpKind::status) {
    const Json answer = link_status_answer(host);
    co_await link_send_json(*stream, answer);
    co_return LinkOpResult{};
  }
  co_return std::unexpected(std::string("not available on this computer yet"));
}

}  // namespace vorn
