#pragma once
// File contents between the interface and the service: uploads as a multipart form, portal files
// and the public tutorial files handed over as Base64 with their content type.
#include "account/account_hooks.hpp"
#include "account/portal_requests.hpp"
#include "core/api_error.hpp"
#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorn {

struct AppState;

using PortalOutcome = std::expected<Json, ApiError>;

inline constexpr std::size_t upload_limit = 104'857'600;
inline constexpr std::size_t blob_limit = 41'943'040;
inline constexpr std::size_t tutorial_limit = 62'914'560;

// Files larger than `size_limit` together are refused before anything is sent.
boost::asio::awaitable<PortalOutcome> portal_upload(AppState& st, AccountHooks hooks, UploadReq req,
                                                    std::size_t size_limit = upload_limit);
// A file larger than `size_limit` is refused.
boost::asio::awaitable<PortalOutcome> portal_blob(AppState& st, std::string path, std::uint64_t size_limit = blob_limit);
boost::asio::awaitable<PortalOutcome> tutorial_file(AppState& st, std::string name);

// 1 to 80 of A-Z a-z 0-9 "-", then ".mp4", ".jpg", ".vtt" or ".json".
bool is_tutorial_name(std::string_view name);

}  // namespace vorn
