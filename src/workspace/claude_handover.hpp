#pragma once
// Continuing a Claude Code conversation inside the sandbox: the person's transcript is copied
// into the session's private home before a turn, and what the turn appended is written back
// afterwards, so Claude Code on the command line sees the conversation go on.
#include "core/encoding.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

struct SessionRegistry;

struct ClaudeHandover {
  enum class State { none, pending, copied };
  struct Copied {
    std::uint64_t length = 0;
    Bytes digest;  // SHA-256 of those bytes
  };
  State state = State::none;
  // Claude Code recorded a prompt of a turn here, which carried the instructions (if any).
  bool prompt_recorded = false;
  std::uint64_t transcript_size = 0;
  std::uint64_t transcript_time = 0;  // milliseconds since the Unix epoch
  std::optional<Copied> copied;
};

// The largest transcript handed over either way.
inline constexpr std::uint64_t transcript_limit = 1'073'741'824;

// The transcript's whole content, or the sentence why it cannot be continued. Tests give a small
// limit, so that the boundary is checked without reading a gigabyte.
std::expected<std::string, std::string> check_claude_resume(const std::filesystem::path& home,
                                                            const std::filesystem::path& folder, std::string_view id,
                                                            std::uint64_t limit = transcript_limit);

// Before a turn: places the person's transcript in the private home when it changed since it was
// last handed over. A sentence ends the start of the turn.
std::expected<void, std::string> claude_copy_in(SessionRegistry& registry, const std::string& session_id,
                                                const std::filesystem::path& folder,
                                                const std::filesystem::path& session_dir);

// Whether the conversation a turn of an imported session continues must get the instructions in
// its prompt: until Claude Code recorded a prompt of a turn here (one stopped at once may record
// none), since it ignores its system-prompt option for a conversation begun without it. Reads the
// transcript the turn will resume: the private one inside the sandbox, else the person's.
bool claude_prompt_needs_instructions(SessionRegistry& registry, const std::string& session_id,
                                      const std::filesystem::path& folder,
                                      const std::optional<std::filesystem::path>& session_dir);

// After a turn: writes the private transcript back over the person's when it only appended
// whole JSON lines. Answers the reason when it did not.
std::optional<std::string> claude_copy_back(SessionRegistry& registry, const std::string& session_id,
                                            const std::filesystem::path& folder);

}  // namespace vorn
