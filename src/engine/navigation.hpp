#pragma once
// Moving the current tab: opening an address under the spent, rate, guard and lock rules, and
// going back (through the browser's history, or the engine's own while locked).
#include "engine/op_steps.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vorn::engine {

// Kept by the operation that opened a page until it has answered: meanwhile the page it opened
// stays, its own navigations to other hosts refused (it holds nothing when no document of the open
// showed, or the person has the browser).
using OpenHold = std::shared_ptr<const OpenAnswer>;

struct Opened {
  std::uint32_t tab = 0;
  std::optional<int> status;  // the main document's HTTP status
  bool shown = false;         // its document (or the one it went on to) is the one shown
  OpenHold hold;
};

// Opens an http(s) address in the current tab (one is made when there is none) and waits for its
// document to load; a load error stays with the tab for the page reading to report.
boost::asio::awaitable<Step<Opened>> open_address(const EngineHandle& engine, const std::string& address);

// Goes back one page and waits for it to settle; while locked, that is an open, whose hold it gives.
boost::asio::awaitable<Step<OpenHold>> go_back(const EngineHandle& engine);

}  // namespace vorn::engine
