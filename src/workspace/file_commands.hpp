#pragma once
// The folder workspace's files: one folder level listed, one file read as text, one file's text
// replaced in one step, with a guard against overwriting changes made since it was read. Every path is
// confined to the chosen folder by `resolve_in_folder`.
#include "core/json.hpp"
#include "ground/commands.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

class ReadSoFar;

// A path below a folder as the interface shows it: components joined by "/" (lossy UTF-8); empty
// for the folder itself.
std::string folder_relative_path(const std::filesystem::path& within);

inline constexpr std::size_t tree_entry_limit = 2'000;
inline constexpr std::size_t read_limit = 524'288;
inline constexpr std::size_t binary_sniff_bytes = 8'000;
inline constexpr std::size_t write_limit = 2'097'152;

// Whether any of the first 8,000 bytes is NUL.
bool looks_binary(std::string_view bytes);

struct FileText {
  std::string path;
  std::uint64_t size = 0;
  bool binary = false;
  bool truncated = false;
  std::optional<std::string> text;
  std::optional<std::string> hash;  // SHA-256 of whole, valid text only
};
Json file_text_json(const FileText& file);

// The listing of one folder level: folders first, then names compared lower-cased.
std::expected<Json, std::string> list_folder(const std::filesystem::path& folder, std::string_view relative);
// Hands the bytes it reads to `so_far` as they come, when one is given; stops between its reads once
// `abandoned` says the caller left.
std::expected<FileText, std::string> read_file_text(const std::filesystem::path& folder, std::string_view relative,
                                                    ReadSoFar* so_far = nullptr, const std::function<bool()>& abandoned = {});
// What a save without the hash of the file it was opened from answers.
inline constexpr std::string_view unread_whole = "this file wasn't read whole, so it can't be saved from here";

inline constexpr std::string_view changed_on_disk = "changed on disk since you opened it";
// What a save answers for a file that a replacement would part from its other names (hard links),
// or from an owner the application cannot give a new file, or in a folder that lets no new file be
// made (though the file itself may be written); the person may then save it in place.
inline constexpr std::string_view has_other_names =
    "this file has other names (hard links) that a save would part from it; save it in place to keep them";
inline constexpr std::string_view folder_takes_no_new_file =
    "this file's folder doesn't let a new copy be made beside it; save it in place to write the file where it lies";
inline constexpr std::string_view owned_by_another =
    "this file belongs to another user or group, which a saved copy can't be given; save it in place to keep them";

enum class SaveHow {
  replace,   // a new file beside it, renamed over it: anyone who looks, and a crash, finds the old text or the new
  in_place,  // its own bytes rewritten: it keeps its identity, other names and owner
};

// Saves the whole text over an existing file. The current bytes must still hash to `base`, the hash
// of the whole text that was shown, and, for a replacement, the file must still be unchanged right
// before it takes the file's place. Nothing is written when `may_begin`, asked right before the
// first change, says no. A save that fails leaves the file as it was (and says so); in place, only
// when the disk lets its old bytes be put back. The answer is the text that was written.
std::expected<FileText, std::string> write_file_text(const std::filesystem::path& folder, std::string_view relative,
                                                     std::string_view text, const std::optional<std::string>& base,
                                                     SaveHow how = SaveHow::replace,
                                                     const std::function<bool()>& may_begin = {});

// Each waits on the folder, on a worker of its own, while the folder keeps answering.
boost::asio::awaitable<CommandResult> fs_tree(CommandContext& ctx);
boost::asio::awaitable<CommandResult> fs_read(CommandContext& ctx);
boost::asio::awaitable<CommandResult> fs_write(CommandContext& ctx);

}  // namespace vorn
