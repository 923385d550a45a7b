#include "workspace/agent_commands.hpp"

#include "ground/app.hpp"
#include "ground/runtime.hpp"
#include "workspace/agents_detect.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorn {

boost::asio::awaitable<CommandResult> agents_detect_command(CommandContext& ctx) {
  if (auto allowed = require_main_window(ctx.window_label); !allowed) co_return std::unexpected(allowed.error());
  // Version checks start processes and wait for them: off the runtime's workers.
  try {
    co_return co_await boost::asio::co_spawn(
        ctx.app.runtime().blocking(), []() -> boost::asio::awaitable<Json> { co_return agents_detect(); },
        boost::asio::use_awaitable);
  } catch (const std::exception& failure) {
    co_return std::unexpected(std::string(failure.what()));
  }
}

}  // namespace vorn
