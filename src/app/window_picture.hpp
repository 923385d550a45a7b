#pragma once
// A picture of what the window `main` shows, for feedback: the web view's own snapshot as JPEG,
// answered as a data URL.
#include "ground/commands.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace vorn {

inline constexpr std::size_t picture_limit_bytes = 5 * 1024 * 1024;

// Blocking: asks the main thread for the picture and waits for it at most `limit`.
std::expected<std::string, std::string> take_window_snapshot(App& app,
                                                             std::chrono::milliseconds limit = std::chrono::seconds(10));

// "data:image/jpeg;base64,..." for a JPEG within the limit.
std::expected<std::string, std::string> jpeg_data_url(std::string_view jpeg);

boost::asio::awaitable<CommandResult> feedback_snapshot(CommandContext& ctx);

}  // namespace vorn
