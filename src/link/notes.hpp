#pragma once
// The notes the interface asks for: plain ones, ones that open a page, and approval notes whose
// buttons decide an approval at the service, once the approval is still the one shown and the
// person has confirmed it is them.
#include "ground/commands.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vorn {

class App;
class DesktopNotes;

// The first 16 hex digits of the text's SHA-256.
std::string short_hash(std::string_view text);

boost::asio::awaitable<CommandResult> notify_command(CommandContext& ctx);

// A button or click on one of our notes, as the desktop reports it. Never blocks: the decision
// runs as a task, window work goes to the main thread.
void note_response(const App& app, const std::string& tag, const std::string& action);

enum class Decision { approve, reject };
boost::asio::awaitable<void> approval_decision_task(const App& app, std::string agent, std::string approval,
                                                    std::string hash, Decision decision);

// Connects the application's notes to the desktop's notification service at `bus` (the session
// bus when empty); nothing without one.
std::shared_ptr<DesktopNotes> connect_app_notes(const App& app, const std::optional<std::string>& bus = std::nullopt);

}  // namespace vorn
