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

enum class SaveHow {
  by_the_file,  // as the file allows: replaced in one step when a copy can be it in every respect, else in place
  in_place,     // its own bytes rewritten, whatever the file is
};

// Saves the whole text over an existing file, changing nothing else about it (save_route says how).
// The current bytes must still hash to `base`, the hash of the whole text that was shown, and still
// be those bytes right before the new ones take their place. Nothing is written when `may_begin`,
// asked right before the first change, says no. A save that fails leaves the file as it was (and
// says so); in place, only when the disk lets its old bytes be put back. Leftover temporaries of the
// file's earlier saves cut short are removed. The answer is the text that was written.
std::expected<FileText, std::string> write_file_text(const std::filesystem::path& folder, std::string_view relative,
                                                     std::string_view text, const std::optional<std::string>& base,
                                                     SaveHow how = SaveHow::by_the_file,
                                                     const std::function<bool()>& may_begin = {});

// Each waits on the folder, on a worker of its own, while the folder keeps answering.
boost::asio::awaitable<CommandResult> fs_tree(CommandContext& ctx);
boost::asio::awaitable<CommandResult> fs_read(CommandContext& ctx);
boost::asio::awaitable<CommandResult> fs_write(CommandContext& ctx);

}  // namespace vorn
