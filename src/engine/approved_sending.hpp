#pragma once
// The send_approved operation: a form leaves the page only as the person approved it.
#include "engine/op_steps.hpp"
#include "linkops/link_ops.hpp"

#include <optional>
#include <string>

namespace vorn::engine {

boost::asio::awaitable<OpOutcome> send_approved(const EngineHandle& engine, const LinkRequest& request,
                                                std::optional<std::string>& upload_bytes);

}  // namespace vorn::engine
