/*
 * Finds the Claude Code transcripts of a folder, lists them with a title each, and turns one into
 * session events. Listing and loading both start from claude_project_dirs, take only regular files
 * named by a UUID, and read bounded parts of them through read_line_range. While loading, typed
 * prompts become events directly, and the other user and assistant lines go through one
 * ClaudeAdapter in file order. Nothing is cached between calls, so each call works from the files
 * as it finds them.
 */
#include "workspace/claude_sessions.hpp"

#include "workspace/adapters/claude_adapter.hpp"
#include "core/json_depth.hpp"
#include "core/utf8.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace vorn {
namespace fs = std::filesystem;

Json claude_session_info_json(const ClaudeSessionInfo& info) {
  Json object = Json::object();
  object["id"] = info.id;
  object["title"] = info.title;
  object["modified"] = info.modified;
  object["bytes"] = info.bytes;
  return object;
}

Json loaded_claude_session_json(const LoadedClaudeSession& session) {
  // Starting from the listing's object keeps id, title and the rest at the top level, beside the
  // two keys added here.
  Json object = claude_session_info_json(session.info);
  object["earlier_hidden"] = session.earlier_hidden;
  Json events = Json::array();
  for (const auto& event : session.events) events.push_back(session_event_json(event));
  object["events"] = std::move(events);
  return object;
}

std::string encode_project_folder(std::string_view folder) {
  std::string text = utf8_lossy(folder);
  std::string encoded;
  encoded.reserve(text.size());
  // For example, /srv/my_app gives -srv-my-app. A two-byte letter such as é gives one dash: its
  // lead byte adds it, and its continuation byte (bits 10xxxxxx) adds nothing.
  for (unsigned char c : text) {
    if (std::isalnum(c) && c < 0x80) encoded += static_cast<char>(c);
    else if ((c & 0xC0) != 0x80) encoded += '-';  // one per character, not per byte
  }
  return encoded;
}

fs::path canonical_or_given(const fs::path& path) {
  std::error_code error;
  // The canonical path can't be had when the folder doesn't exist, for instance; the path as given
  // is then used instead of failing.
  fs::path canonical = fs::canonical(path, error);
  return error ? path : canonical;
}

std::vector<fs::path> claude_project_dirs(const fs::path& home, const fs::path& folder) {
  fs::path projects = home / ".claude" / "projects";
  // The canonical folder comes first, and both the search and the listing go through the folders
  // in this order, so it wins when both hold the same id.
  std::vector<fs::path> dirs{projects / encode_project_folder(canonical_or_given(folder).native())};
  fs::path given = projects / encode_project_folder(folder.native());
  if (given != dirs.front()) dirs.push_back(std::move(given));
  return dirs;
}

// Accepts the 8-4-4-4-12 form with hex digits of either case. No slash or dot can pass, so an
// accepted id is always a single file name when it is joined to a folder.
bool is_session_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::uint64_t millis_since_epoch(const std::timespec& time) {
  // A time before 1970 becomes 0, since the unsigned cast would make it a huge number. As an
  // example of the sum below, 12 s and 345,678,901 ns give 12,345 ms.
  if (time.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(time.tv_sec) * 1000 + static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000;
}

std::optional<RegularFileInfo> regular_file_info(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return RegularFileInfo{static_cast<std::uint64_t>(info.st_size), millis_since_epoch(info.st_mtim)};
}

std::optional<fs::path> find_claude_transcript(const fs::path& home, const fs::path& folder, std::string_view id) {
  if (!is_session_uuid(id)) return std::nullopt;
  for (const auto& dir : claude_project_dirs(home, folder)) {
    fs::path candidate = dir / (std::string(id) + ".jsonl");
    if (regular_file_info(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> read_line_range(const fs::path& file, std::uint64_t offset, std::uint64_t count,
                                         std::uint64_t size) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return {};
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  if (in.bad()) return {};
  // The file may have become shorter since its size was taken; only the bytes really read are
  // kept, not the zeros the buffer was filled with.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  std::string text = utf8_lossy(bytes);
  auto lines = text_lines(text);
  // Past the start of the file, the first line is dropped even if the range happens to begin at a
  // line's start, as the bytes read can't show that. Reading 40 bytes from offset 60 of a 100-byte
  // file therefore loses the first line but keeps the last, since 60 + 40 reaches the end.
  std::size_t first = offset > 0 && !lines.empty() ? 1 : 0;
  std::size_t end = lines.size();
  if (offset + count < size && end > first) --end;
  std::vector<std::string> kept;
  for (std::size_t i = first; i < end; ++i)
    if (!trim_unicode_space(lines[i]).empty()) kept.emplace_back(lines[i]);
  return kept;
}

namespace {

bool flag_set(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

std::vector<Json> parsed_lines(const std::vector<std::string>& lines) {
  std::vector<Json> parsed;
  // A line that doesn't parse is skipped, so one damaged line doesn't cost the title found on
  // another.
  for (const auto& line : lines)
    if (auto value = parse_json_lenient(line)) parsed.push_back(std::move(*value));
  return parsed;
}

// The last title the agent gave the conversation that has a word in it: one of spaces alone would
// list the session with no name.
std::optional<std::string> ai_title(const std::vector<Json>& lines) {
  // Going backwards makes the newest title win; a blank one is passed over for the one before it.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!line->is_object()) continue;
    auto type = line->find("type");
    if (type == line->end() || *type != "ai-title") continue;
    auto title = line->find("aiTitle");
    if (title != line->end() && title->is_string() && !trim_unicode_space(title->get_ref<const std::string&>()).empty())
      return title->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> transcript_user_text(const Json& line) {
  if (!line.is_object()) return std::nullopt;
  auto type = line.find("type");
  if (type == line.end() || *type != "user") return std::nullopt;
  // These lines have the type "user" as well, but they carry notes, a side conversation or a
  // summary instead of something typed.
  if (flag_set(line, "isMeta") || flag_set(line, "isSidechain") || flag_set(line, "isCompactSummary"))
    return std::nullopt;
  auto message = line.find("message");
  if (message == line.end() || !message->is_object()) return std::nullopt;
  auto content = message->find("content");
  if (content == message->end()) return std::nullopt;
  std::string text;
  if (content->is_string()) {
    text = content->get<std::string>();
  } else if (content->is_array()) {
    bool first = true;
    for (const auto& element : *content) {
      if (!element.is_object()) continue;
      auto kind = element.find("type");
      if (kind == element.end() || !kind->is_string()) continue;
      // One tool result rules out the whole line, even when text blocks came before it.
      if (*kind == "tool_result") return std::nullopt;
      auto piece = element.find("text");
      if (*kind != "text" || piece == element.end() || !piece->is_string()) continue;
      if (!first) text += '\n';
      text += piece->get_ref<const std::string&>();
      first = false;
    }
  } else {
    return std::nullopt;
  }
  std::string_view trimmed = trim_unicode_space(text);
  // Texts with these openings are records of commands, notes and interruptions, so they become
  // neither a title nor a user message.
  if (trimmed.empty() || trimmed.starts_with("<") || trimmed.starts_with("Caveat:") ||
      trimmed.starts_with("[Request interrupted"))
    return std::nullopt;
  return std::string(trimmed);
}

std::string transcript_title(const fs::path& transcript, std::uint64_t size) {
  // The title is sought in this order: the newest given title in the file's last part, the newest
  // one in its first part, then the first typed prompt in the first part. Only these two parts are
  // read, however long the transcript is.
  auto head = parsed_lines(read_line_range(transcript, 0, std::min(size, transcript_title_bytes), size));
  std::vector<Json> tail;
  if (size > transcript_title_bytes)
    tail = parsed_lines(read_line_range(transcript, size - transcript_title_bytes, transcript_title_bytes, size));
  std::optional<std::string> source = ai_title(tail);
  if (!source) source = ai_title(head);
  if (!source) {
    for (const auto& line : head)
      if ((source = transcript_user_text(line))) break;
  }
  if (!source) return "Untitled session";
  std::string title;
  // Splitting and joining again turns line breaks and runs of spaces into single spaces, so the
  // title fits on one line.
  for (auto word : split_unicode_space(*source)) {
    if (!title.empty()) title += ' ';
    title += word;
  }
  if (utf8_char_count(title) <= transcript_title_chars) return title;
  std::size_t chars = 0, cut = 0;
  // Only lead bytes are counted, so a character is never split. The loop stops at the first byte
  // of the 91st character, which leaves 90 characters before the ellipsis added below.
  for (; cut < title.size(); ++cut) {
    if ((static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) continue;
    if (chars++ == transcript_title_chars) break;
  }
  return title.substr(0, cut) + "\xE2\x80\xA6";
}

std::vector<ClaudeSessionInfo> list_claude_sessions(const fs::path& home, const fs::path& folder) {
  struct Found {
    std::string id;
    fs::path path;
    RegularFileInfo info;
  };
  std::vector<Found> found;
  std::set<std::string> seen;
  for (const auto& dir : claude_project_dirs(home, folder)) {
    std::error_code error;
    fs::directory_iterator entries(dir, error);
    // A project folder that doesn't exist or can't be opened is skipped; with neither readable,
    // the list is empty.
    if (error) continue;
    for (auto entry = fs::begin(entries); entry != fs::end(entries); entry.increment(error)) {
      if (error) break;
      std::string name = entry->path().filename().native();
      if (!is_valid_utf8(name) || name.size() < 6 || !name.ends_with(".jsonl")) continue;
      std::string id = name.substr(0, name.size() - 6);
      if (!is_session_uuid(id)) continue;
      auto info = regular_file_info(entry->path());
      // The id is recorded last, so an empty file in the first folder doesn't hide a transcript
      // with the same id in the second.
      if (!info || info->size == 0 || !seen.insert(id).second) continue;
      found.push_back({std::move(id), entry->path(), *info});
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.info.modified_ms > b.info.modified_ms; });
  // The list is cut before any title is made, because each title means reading a file. At most 200
  // transcripts are opened.
  if (found.size() > claude_sessions_listed) found.resize(claude_sessions_listed);
  std::vector<ClaudeSessionInfo> sessions;
  for (const auto& entry : found)
    sessions.push_back({entry.id, transcript_title(entry.path, entry.info.size), entry.info.modified_ms,
                        entry.info.size});
  return sessions;
}

std::expected<LoadedClaudeSession, std::string> load_claude_session(const fs::path& home, const fs::path& folder,
                                                                    std::string_view id) {
  auto transcript = find_claude_transcript(home, folder, id);
  if (!transcript) return std::unexpected("that Claude Code session isn't in this folder any more");
  auto info = regular_file_info(*transcript);
  if (!info) return std::unexpected("that Claude Code session can't be read");

  ClaudeAdapter adapter(folder_prefixes(canonical_or_given(folder)));
  // Only the last 3,145,728 bytes are read: a transcript of 5,000,000 bytes is read from offset
  // 1,854,272, and earlier_hidden is set.
  std::uint64_t offset = info->size > transcript_load_bytes ? info->size - transcript_load_bytes : 0;
  LoadedClaudeSession loaded{
      .info = {std::string(id), transcript_title(*transcript, info->size), info->modified_ms, info->size},
      .earlier_hidden = info->size > transcript_load_bytes,
  };
  for (const auto& line : read_line_range(*transcript, offset, info->size - offset, info->size)) {
    auto parsed = parse_json_lenient(line);
    if (!parsed || (parsed->is_object() && flag_set(*parsed, "isSidechain"))) continue;
    // Typed text becomes its event here and skips the adapter, so a prompt isn't handled a second
    // time below.
    if (auto text = transcript_user_text(*parsed)) {
      loaded.events.push_back(session_event::UserMessage{std::move(*text)});
      continue;
    }
    auto type = string_field(*parsed, "type");
    if (type != "user" && type != "assistant") continue;
    // Stored lines name the tool result's details differently from the live stream.
    if (auto result = parsed->find("toolUseResult"); result != parsed->end()) (*parsed)["tool_use_result"] = *result;
    // The adapter takes a line of text, as from the live stream, so the changed object is written
    // out again. One line may give several events or none.
    for (auto& event : adapter.on_line(dump_compact(*parsed))) loaded.events.push_back(std::move(event));
  }
  return loaded;
}

}  // namespace vorn
