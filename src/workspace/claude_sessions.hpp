#pragma once
// Claude Code's stored conversations (transcripts under ~/.claude/projects): listing the ones of
// a chosen folder and loading one as session events, plus the transcript helpers that starting
// and handing over a conversation use too.
#include "core/json.hpp"
#include "workspace/session_event.hpp"

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

struct ClaudeSessionInfo {
  std::string id;
  std::string title;
  std::uint64_t modified = 0;  // milliseconds since the Unix epoch
  std::uint64_t bytes = 0;
};

struct LoadedClaudeSession {
  ClaudeSessionInfo info;
  bool earlier_hidden = false;  // only the last part of a long transcript is read
  std::vector<SessionEvent> events;
};

inline constexpr std::uint64_t transcript_load_bytes = 3'145'728;
inline constexpr std::uint64_t transcript_title_bytes = 262'144;
inline constexpr std::size_t transcript_title_chars = 90;
inline constexpr std::size_t claude_sessions_listed = 200;

Json claude_session_info_json(const ClaudeSessionInfo& info);
Json loaded_claude_session_json(const LoadedClaudeSession& session);

// Claude Code's folder name for a project: every character but an ASCII letter or digit
// becomes one "-".
std::string encode_project_folder(std::string_view folder);
std::filesystem::path canonical_or_given(const std::filesystem::path& path);
// The folders that may hold a project's transcripts: by its canonical path, then (when that
// differs) by the path as given.
std::vector<std::filesystem::path> claude_project_dirs(const std::filesystem::path& home,
                                                       const std::filesystem::path& folder);
bool is_session_uuid(std::string_view text);

struct RegularFileInfo {
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;
};
// Present only for a regular file; a link at the end of the path is not followed.
std::optional<RegularFileInfo> regular_file_info(const std::filesystem::path& path);
std::uint64_t millis_since_epoch(const std::timespec& time);

std::optional<std::filesystem::path> find_claude_transcript(const std::filesystem::path& home,
                                                            const std::filesystem::path& folder,
                                                            std::string_view id);

// The whole, non-blank lines within `count` bytes from `offset` of a file of `size` bytes: a
// partial first line (when not at the start) and a partial last line (when not at the end) are
// dropped. Nothing when the file cannot be read.
std::vector<std::string> read_line_range(const std::filesystem::path& file, std::uint64_t offset,
                                         std::uint64_t count, std::uint64_t size);
// The text a person typed on a transcript line, or nothing for tool results, commands and notes.
std::optional<std::string> transcript_user_text(const Json& line);
std::string transcript_title(const std::filesystem::path& transcript, std::uint64_t size);

std::vector<ClaudeSessionInfo> list_claude_sessions(const std::filesystem::path& home,
                                                    const std::filesystem::path& folder);
std::expected<LoadedClaudeSession, std::string> load_claude_session(const std::filesystem::path& home,
                                                                    const std::filesystem::path& folder,
                                                                    std::string_view id);

}  // namespace vorn
