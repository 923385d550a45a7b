#include "workspace/claude_handover.hpp"

#include "core/ids.hpp"
#include "core/os_error.hpp"
#include "core/replace_file.hpp"
#include "ground/app_state.hpp"
#include "workspace/claude_sessions.hpp"
#include "workspace/session.hpp"
#include "workspace/session_home.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// What the hand-over needs of a session, copied out under the registry lock.
struct HandoverView {
  ClaudeHandover record;
  std::string id;
  SessionDir session_dir;
};

std::optional<HandoverView> handover_view(SessionRegistry& registry, const std::string& session_id) {
  return registry.live.with([&](auto& sessions) -> std::optional<HandoverView> {
    auto found = sessions.find(session_id);
    if (found == sessions.end()) return std::nullopt;
    const LiveSession& entry = *found->second;
    if (entry.handover.state == ClaudeHandover::State::none || !entry.native_session_id ||
        entry.agent != Agent::claude) {
      return std::nullopt;
    }
    return HandoverView{entry.handover, *entry.native_session_id, entry.session_dir};
  });
}

void record_handover(SessionRegistry& registry, const std::string& session_id, const RegularFileInfo& transcript,
                     std::string_view content) {
  registry.live.with([&](auto& sessions) {
    auto found = sessions.find(session_id);
    if (found == sessions.end() || found->second->handover.state == ClaudeHandover::State::none) return;
    ClaudeHandover& record = found->second->handover;
    record.state = ClaudeHandover::State::copied;
    record.transcript_size = transcript.size;
    record.transcript_time = transcript.modified_ms;
    record.copied = ClaudeHandover::Copied{content.size(), sha256(content)};
  });
}

// The transcript's place inside the private home.
std::string private_transcript(const fs::path& folder, std::string_view id) {
  return ".claude/projects/" + encode_project_folder(canonical_or_given(folder).string()) + "/" + std::string(id) +
         ".jsonl";
}

// Everything up to `limit` + 1 bytes, so a caller can tell a file above the limit.
std::expected<std::string, std::string> read_bounded(int fd, std::uint64_t limit) {
  std::string content;
  char chunk[65536];
  while (content.size() <= limit) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error_text(errno));
    if (got == 0) break;
    content.append(chunk, static_cast<std::size_t>(got));
  }
  return content;
}

bool is_blank_line(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Only whole lines, each blank or one JSON object.
std::optional<std::string> check_added_lines(std::string_view added) {
  if (added.empty()) return std::nullopt;
  if (added.back() != '\n') return "the conversation ends mid-line";
  for (std::size_t start = 0; start < added.size();) {
    std::size_t end = added.find('\n', start);
    std::string_view line = added.substr(start, end - start);
    if (!is_blank_line(line)) {
      auto parsed = parse_json_strict(line);
      if (!parsed || !parsed->is_object()) return "what the turn added isn't conversation lines";
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Writes a hidden sibling, flushes it and renames it over `destination`.
std::optional<std::string> replace_transcript(const fs::path& destination, std::string_view id, std::string_view content) {
  const fs::path temporary =
      destination.parent_path() / ("." + std::string(id) + ".vorn-" + new_uuid_hex() + ".tmp");
  if (auto written = replace_file(destination, temporary, content, 0600); !written) {
    return "couldn't save the conversation for Claude Code: " + os_error_text(written.error());
  }
  return std::nullopt;
}

// The opening of a prompt that carries the instructions (command_line.cpp).
constexpr std::string_view instructions_opening = "<instructions>\n";

// Whether a transcript line is a prompt of the person's that opened with the instructions.
bool is_prompt_with_instructions(std::string_view line) {
  if (line.find("<instructions>") == std::string_view::npos) return false;
  auto parsed = parse_json_strict(line);
  if (!parsed || !parsed->is_object() || parsed->value("type", "") != "user") return false;
  const Json& message = parsed->value("message", Json());
  const Json& content = message.is_object() ? message.value("content", Json()) : Json();
  if (content.is_string()) return content.get<std::string>().starts_with(instructions_opening);
  for (const Json& part : content.is_array() ? content : Json::array()) {
    if (part.is_object() && part.value("type", "") == "text" && part.value("text", "").starts_with(instructions_opening))
      return true;
  }
  return false;
}

bool transcript_holds_prompt_with_instructions(const fs::path& transcript) {
  std::ifstream in(transcript, std::ios::binary);
  for (std::string line; std::getline(in, line);)
    if (!in.eof() && is_prompt_with_instructions(line)) return true;
  return false;
}

}  // namespace

bool claude_prompt_needs_instructions(SessionRegistry& registry, const std::string& session_id, const fs::path& folder,
                                      const std::optional<fs::path>& session_dir) {
  auto view = handover_view(registry, session_id);
  if (!view || view->record.prompt_recorded) return false;
  std::optional<fs::path> transcript;
  if (session_dir) {
    transcript = *session_dir / "home" / private_transcript(folder, view->id);
  } else if (registry.home) {
    transcript = find_claude_transcript(*registry.home, folder, view->id);
  }
  if (!transcript || !transcript_holds_prompt_with_instructions(*transcript)) return true;
  registry.live.with([&](auto& sessions) {
    if (auto found = sessions.find(session_id); found != sessions.end()) found->second->handover.prompt_recorded = true;
  });
  return false;
}

std::expected<std::string, std::string> check_claude_resume(const fs::path& home, const fs::path& folder,
                                                            std::string_view id, std::uint64_t limit) {
  auto transcript = find_claude_transcript(home, folder, id);
  if (!transcript) return std::unexpected("that Claude Code session isn't in this folder any more");
  if (auto info = regular_file_info(*transcript); info && info->size > limit) {
    return std::unexpected("that Claude Code session is too big to continue here");
  }
  const int fd = ::open(transcript->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("couldn't read the Claude Code session: " + os_error_text(errno));
  auto content = read_bounded(fd, limit);
  ::close(fd);
  if (!content) return std::unexpected("couldn't read the Claude Code session: " + content.error());
  if (content->size() > limit) return std::unexpected("that Claude Code session is too big to continue here");
  return content;
}

std::expected<void, std::string> claude_copy_in(SessionRegistry& registry, const std::string& session_id,
                                                const fs::path& folder, const fs::path& session_dir) {
  auto view = handover_view(registry, session_id);
  if (!view) return {};
  if (!registry.home) return std::unexpected("couldn't find your home folder");
  auto transcript = find_claude_transcript(*registry.home, folder, view->id);
  if (!transcript) return {};
  auto info = regular_file_info(*transcript);
  if (!info) return {};
  const ClaudeHandover& record = view->record;
  if (record.state == ClaudeHandover::State::copied && record.transcript_size == info->size &&
      record.transcript_time == info->modified_ms) {
    return {};
  }
  auto content = check_claude_resume(*registry.home, folder, view->id);
  if (!content) return std::unexpected(content.error());
  if (auto written = write_home_file(session_dir, private_transcript(folder, view->id), *content); !written) {
    return std::unexpected(written.error());
  }
  record_handover(registry, session_id, *info, *content);
  return {};
}

std::optional<std::string> claude_copy_back(SessionRegistry& registry, const std::string& session_id,
                                            const fs::path& folder) {
  auto view = handover_view(registry, session_id);
  if (!view || !view->session_dir || !registry.home) return std::nullopt;
  const std::string& id = view->id;
  if (!is_session_uuid(id)) return "not a session id";
  // The path below the private home, without ".claude/" split off: every component is walked.
  auto parts = plain_components(private_transcript(folder, id));
  if (!parts) return "bad path";

  OwnedFd dir = open_folder_at(AT_FDCWD, (view->session_dir->path() / "home").c_str());
  if (!dir) return "the session's sandbox folder isn't sound";
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    dir = open_folder_at(dir.get(), (*parts)[i].c_str());
    if (!dir) return "the session wrote no conversation file";
  }
  OwnedFd file(::openat(dir.get(), parts->back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return "the session wrote no conversation file";
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return "the conversation file can't be checked";
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid()) {
    return "the conversation file isn't a plain file of yours";
  }
  if (static_cast<std::uint64_t>(info.st_size) > transcript_limit) return "the conversation file is too big to copy back";
  auto content = read_bounded(file.get(), transcript_limit);
  file.reset();
  dir.reset();
  if (!content) return content.error();
  if (content->size() > transcript_limit) return "the conversation file is too big to copy back";

  std::string_view added = *content;
  if (const auto& copied = view->record.copied) {
    if (content->size() < copied->length || sha256(std::string_view(*content).substr(0, copied->length)) != copied->digest) {
      return "the conversation was rewritten, not added to";
    }
    added.remove_prefix(copied->length);
  }
  if (auto refused = check_added_lines(added)) return refused;

  fs::path destination;
  if (auto found = find_claude_transcript(*registry.home, folder, id)) {
    destination = *found;
  } else {
    auto candidates = claude_project_dirs(*registry.home, folder);
    if (candidates.empty()) return "no folder";
    destination = candidates.front() / (id + ".jsonl");
  }
  const fs::path parent = destination.parent_path();
  if (parent.empty()) return "no folder";
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return os_error_text(error);
  struct stat parent_info {};
  if (::lstat(parent.c_str(), &parent_info) != 0 || !S_ISDIR(parent_info.st_mode)) {
    return "Claude Code's folder for this project isn't a folder";
  }
  if (auto failed = replace_transcript(destination, id, *content)) return failed;
  auto written = regular_file_info(destination);
  if (!written) return "couldn't save the conversation for Claude Code";
  record_handover(registry, session_id, *written, *content);
  return std::nullopt;
}

}  // namespace vorn
