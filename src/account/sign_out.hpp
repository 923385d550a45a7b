#pragma once
// Sign-out: everything that depends on the session ends, in a fixed order.
#include "account/account_hooks.hpp"
#include "core/locked.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <map>
#include <string>

namespace vorn {

struct AppState;

using StreamRegistry = Locked<std::map<std::string, AbortHandle>>;

// Empties the registry and tells each task to stop; waits for none of them.
void stop_streams(StreamRegistry& registry);
void stop_agent_streams(AppState& st);
void stop_live_streams(AppState& st);
// Removes the cache's "view" folder; every error is ignored.
void clear_view_folder(const std::filesystem::path& cache_dir);

// The command `auth_sign_out`: null, or the settings file's write failure.
boost::asio::awaitable<std::expected<void, std::string>> auth_sign_out(AppState& st, const AccountHooks& hooks);

}  // namespace vorn
