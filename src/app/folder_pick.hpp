#pragma once
// Choosing a working folder with the system's folder dialog.
#include "ground/commands.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vorn {

struct Folder;

// The canonical folder, or the sentence that refuses it: not there, not a folder, the root, the
// home folder or one of its ancestors, or a system folder.
std::expected<std::filesystem::path, std::string> check_working_folder(
    const std::filesystem::path& chosen, const std::optional<std::filesystem::path>& home);

// The entry already listed for that path, else a new one appended; the file is written either way.
std::expected<Folder, std::string> remember_working_folder(AppState& st, const std::filesystem::path& folder);

boost::asio::awaitable<CommandResult> folder_pick(CommandContext& ctx);

}  // namespace vorn
