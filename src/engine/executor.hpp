#pragma once
// The one entry point of browser operations: the link hands a checked request here and gets an
// answer back, never a failure of its own.
#include "core/json.hpp"
#include "linkops/link_ops.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace vorn::engine {

class EngineHandle;

struct OpResult {
  Json answer;
  std::optional<std::string> payload;  // sent after the answer (a screenshot's PNG)
};

// Runs browser operation `op_index` (0 private ... 16 close) after the session's earlier ones.
// `upload` holds the bytes a send_approved request announced; other operations drop it.
boost::asio::awaitable<OpResult> run_browser_op(std::optional<std::string> upload, const EngineHandle& engine,
                                                const LinkRequest& request, int op_index);

}  // namespace vorn::engine
