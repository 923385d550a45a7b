#include "bridges/files_record.hpp"

#include "core/replace_file.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <unistd.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t what_limit = 300;
constexpr std::size_t trim_above = 2000;
constexpr std::size_t keep_lines = 1000;

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, int> append_line(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_APPEND | O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno);
  auto written = write_all(fd, bytes);
  if (::close(fd) != 0 && written) return std::unexpected(errno);
  return written;
}

std::optional<std::string> read_whole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Lines a final piece without "\n" included.
std::size_t count_line_ends(const fs::path& path) {
  auto text = read_whole(path);
  if (!text) return 0;
  return static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) + (text->ends_with('\n') ? 0 : 1);
}

std::optional<RecordEntry> parse_entry(std::string_view line) {
  auto value = parse_json_strict(line);
  if (!value || !value->is_object()) return std::nullopt;
  const Json& v = *value;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = v.find(key);
    return it == v.end() ? std::nullopt : json_text(*it);
  };
  auto at = v.find("at");
  if (at == v.end()) return std::nullopt;
  auto at_value = json_unsigned(*at);
  auto assistant = text("assistant"), op = text("op"), what = text("what"), outcome = text("outcome");
  if (!at_value || !assistant || !op || !what || !outcome) return std::nullopt;
  RecordEntry entry{*at_value, *assistant, *op, *what, *outcome, std::nullopt};
  if (auto n = v.find("n"); n != v.end() && !n->is_null()) {
    auto count = json_unsigned(*n);
    if (!count) return std::nullopt;
    entry.n = count;
  }
  return entry;
}

}  // namespace

RecordEntry new_record_entry(std::string assistant, std::string op, std::string what, std::string outcome,
                             std::optional<std::uint64_t> n) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return {seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0, std::move(assistant), std::move(op), std::move(what),
          std::move(outcome), n};
}

Json write_record_entry(const RecordEntry& entry) {
  Json out = Json::object();
  out["at"] = entry.at;
  out["assistant"] = entry.assistant;
  out["op"] = entry.op;
  out["what"] = entry.what;
  out["outcome"] = entry.outcome;
  out["n"] = entry.n ? Json(*entry.n) : Json(nullptr);
  return out;
}

std::expected<void, int> append_record(AccessRecord& record, RecordEntry entry) {
  std::lock_guard hold(record.lock);
  std::error_code error;
  if (record.path.has_parent_path()) {
    fs::create_directories(record.path.parent_path(), error);
    if (error) return std::unexpected(error.value());
  }
  entry.what = first_characters(utf8_lossy(entry.what), what_limit);
  // One write of the whole line, so a line is never split by another writer of the file.
  if (auto written = append_line(record.path, dump_compact(write_record_entry(entry)) + "\n"); !written) return written;
  // Counting line ends first spares splitting the file on every append; blank lines only make
  // the real count smaller.
  if (count_line_ends(record.path) <= trim_above) return {};
  auto lines = read_lines(record.path);
  if (lines.size() <= trim_above) return {};
  std::string kept;
  for (auto it = lines.end() - keep_lines; it != lines.end(); ++it) kept += *it + "\n";
  fs::path temporary = record.path;
  temporary.replace_extension("jsonl.tmp");
  return replace_file(record.path, temporary, kept, 0600);
}

std::vector<std::string> read_lines(const fs::path& path) {
  const auto whole = read_whole(path);
  if (!whole) return {};
  std::vector<std::string> lines;
  for (auto line : text_lines(*whole))
    if (!trim_unicode_space(line).empty()) lines.emplace_back(line);
  return lines;
}

std::vector<RecordEntry> read_record(AccessRecord& record, std::size_t limit) {
  std::lock_guard hold(record.lock);
  auto lines = read_lines(record.path);
  std::vector<RecordEntry> entries;
  for (auto it = lines.rbegin(); it != lines.rend() && entries.size() < limit; ++it)
    if (auto entry = parse_entry(*it)) entries.push_back(std::move(*entry));
  return entries;
}

}  // namespace vorn
