#pragma once
// A file on a service page saved where the person chooses, or opened in the default application
// from a private copy in the cache (harmless kinds only, no macros, at most 300 MiB).
#include "core/api_error.hpp"
#include "platform/folder_picker.hpp"
#include "platform/opener.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

struct AppState;

inline constexpr std::size_t view_limit = 314'572'800;

// Asks where to save, with the suggested name; nothing when the dialog went away unanswered.
using AskSavePlace = std::function<boost::asio::awaitable<std::optional<FolderChoice>>(std::string suggested_name)>;

// True when saved, false when the person cancelled.
boost::asio::awaitable<std::expected<bool, ApiError>> portal_save(AppState& st, std::string path, std::string name,
                                                                  AskSavePlace ask);

// True when handed to its application, false (nothing fetched) when its kind is not one we open.
// A file larger than `size_limit` is refused.
boost::asio::awaitable<std::expected<bool, ApiError>> portal_view(AppState& st, std::string path, std::string name,
                                                                  Opener& opener, std::uint64_t size_limit = view_limit);

// The compound-document signature, or a ZIP archive naming vbaProject.bin.
bool carries_macros(std::string_view bytes);

// Writes the bytes under a fresh owner-only folder of {cache}/view; the system's error otherwise.
std::expected<std::filesystem::path, std::string> view_file_path(const std::filesystem::path& cache_dir,
                                                                 std::string_view name, std::string_view bytes);

}  // namespace vorn
