#include "workspace/gitsafe.hpp"

#include "workspace/file_commands.hpp"
#include "workspace/folder_path.hpp"
#include "workspace/login_path.hpp"
#include "core/utf8.hpp"

#include "platform/beneath.hpp"
#include "platform/folder_waits.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <sstream>

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t cat_file_limit = 20'971'520;
constexpr std::uint64_t table_cell_limit = 4'000'000;
constexpr std::size_t diff_text_limit = 200'000;
constexpr std::size_t context_lines = 3;

// Everything the descriptor gives until its end or `limit` bytes, waiting for it until
// `deadline`; nothing on a read failure or once the deadline passed (a child, dropped by the
// caller then, is killed with its group).
std::optional<std::string> read_until_end(int fd, std::size_t limit, OutsideDeadline deadline) {
  std::string bytes;
  char chunk[65'536];
  while (bytes.size() < limit) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    const int seen = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (seen < 0 && errno != EINTR) return std::nullopt;
    if (seen <= 0) continue;
    ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, limit - bytes.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

std::optional<std::string> text_unless_binary(std::string_view bytes) {
  if (looks_binary(bytes)) return std::nullopt;
  return utf8_lossy(bytes);
}

// "+"-led or plain decimal; nothing for anything else or overflow.
std::optional<std::size_t> object_size(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::size_t size = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), size);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return size;
}

struct LineOp {
  char kind;  // ' ', '-' or '+'
  std::string_view text;
};

void middle_ops(std::span<const std::string_view> old_lines, std::span<const std::string_view> new_lines,
                std::vector<LineOp>& ops) {
  const std::uint64_t n = old_lines.size();
  const std::uint64_t m = new_lines.size();
  std::vector<std::uint32_t> table;
  const bool small = n == 0 || m <= table_cell_limit / n;
  try {
    if (small) table.assign((n + 1) * (m + 1), 0);
  } catch (const std::bad_alloc&) {
  }
  if (table.empty()) {  // too large for the table: everything removed, then everything added
    for (auto line : old_lines) ops.push_back({'-', line});
    for (auto line : new_lines) ops.push_back({'+', line});
    return;
  }
  auto cell = [&](std::uint64_t i, std::uint64_t j) -> std::uint32_t& { return table[i * (m + 1) + j]; };
  for (std::uint64_t i = n; i-- > 0;)
    for (std::uint64_t j = m; j-- > 0;)
      cell(i, j) = old_lines[i] == new_lines[j] ? cell(i + 1, j + 1) + 1 : std::max(cell(i + 1, j), cell(i, j + 1));
  std::uint64_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && old_lines[i] == new_lines[j]) {
      ops.push_back({' ', old_lines[i]});
      ++i, ++j;
    } else if (i < n && (j == m || cell(i + 1, j) >= cell(i, j + 1))) {
      ops.push_back({'-', old_lines[i++]});
    } else {
      ops.push_back({'+', new_lines[j++]});
    }
  }
}

std::string cut_diff(std::string text) {
  if (text.size() <= diff_text_limit) return text;
  std::size_t cut = diff_text_limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "\n… (diff cut short)\n";
}

}  // namespace

ChildCommand safe_git(const fs::path& folder) {
  const std::string& search_path = login_path();
  auto git = find_executable("git", search_path);
  ChildCommand command;
  command.program = git ? git->string() : "git";  // not found: the start fails, as intended
  command.args = {"-c", "core.fsmonitor=false",     "-c", "core.hooksPath=/dev/null",
                  "-c", "core.attributesFile=/dev/null", "-c", "diff.external=",
                  "-c", "core.pager=cat",            "-c", "core.sshCommand=false",
                  "-c", "protocol.allow=never",      "-c", "protocol.ext.allow=never",
                  "-c", "protocol.file.allow=never", "-c", "credential.helper=",
                  "--no-pager"};
  command.cwd = folder;
  command.env = {{"PATH", search_path},          {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"},
                 {"GIT_TERMINAL_PROMPT", "0"},   {"GIT_PAGER", "cat"},         {"GIT_OPTIONAL_LOCKS", "0"},
                 {"GIT_NO_LAZY_FETCH", "1"},     {"GIT_ALLOW_PROTOCOL", "vorn-none"}};
  command.env_removed = {"GIT_DIR", "GIT_WORK_TREE", "GIT_EXTERNAL_DIFF"};
  command.pipe_stdin = false;
  command.pipe_stdout = true;
  command.pipe_stderr = false;
  return command;
}

bool git_config_hit(const fs::path& folder, std::string_view a, std::string_view b, std::string_view c,
                    OutsideDeadline deadline) {
  auto command = safe_git(folder);
  command.args.insert(command.args.end(), {std::string(a), std::string(b), std::string(c)});
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  auto run = run_captured(std::move(command), std::max(left, std::chrono::milliseconds(0)));
  if (!run || run->timed_out) return true;
  if (!WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0) return false;
  return run->out.find_first_not_of(" \t\n\f\r") != std::string::npos;
}

bool git_path_ok(std::string_view path) {
  if (path.empty() || path.starts_with('/') || path.starts_with('-')) return false;
  if (path.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) return false;
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find_first_of("/\\", start);
    if (path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> head_version(const fs::path& folder, std::string_view path, OutsideDeadline deadline) {
  if (!git_path_ok(path)) return std::nullopt;
  // A partial clone would fetch missing objects from its remote just to answer us.
  if (git_config_hit(folder, "config", "--get", "extensions.partialClone", deadline)) return std::nullopt;
  if (git_config_hit(folder, "config", "--get-regexp", "^remote\\..*\\.(promisor|partialclonefilter)$", deadline))
    return std::nullopt;

  auto command = safe_git(folder);
  command.args.insert(command.args.end(), {"cat-file", "--batch"});
  command.pipe_stdin = true;
  auto child = spawn_child(command);
  if (!child || !child->stdin_fd() || !child->stdout_fd()) return std::nullopt;
  std::string request = "HEAD:" + std::string(path) + "\n";
  std::ranges::replace(request, '\\', '/');
  const bool sent = write_all(child->stdin_fd().get(), request);
  child->stdin_fd().reset();
  if (!sent) return std::nullopt;  // dropping the child ends it
  auto answer = read_until_end(child->stdout_fd().get(), cat_file_limit, deadline);
  if (!answer) return std::nullopt;  // dropping the child kills it
  child->stdout_fd().reset();
  child->wait();

  const auto line_end = answer->find('\n');
  if (line_end == std::string::npos) return std::nullopt;
  const std::string header = utf8_lossy(std::string_view(*answer).substr(0, line_end));
  const auto words = split_unicode_space(header);
  if (words.size() < 3 || words[1] != "blob") return std::nullopt;
  const auto size = object_size(words[2]);
  const std::string_view rest = std::string_view(*answer).substr(line_end + 1);
  if (!size || rest.size() < *size) return std::nullopt;
  return text_unless_binary(rest.substr(0, *size));
}

std::optional<std::string> unified_diff(std::string_view path, std::string_view old_text, std::string_view new_text,
                                        bool old_missing) {
  const auto old_lines = text_lines(old_text);
  const auto new_lines = text_lines(new_text);
  std::size_t lead = 0;
  while (lead < old_lines.size() && lead < new_lines.size() && old_lines[lead] == new_lines[lead]) ++lead;
  std::size_t trail = 0;
  while (trail < old_lines.size() - lead && trail < new_lines.size() - lead &&
         old_lines[old_lines.size() - 1 - trail] == new_lines[new_lines.size() - 1 - trail])
    ++trail;

  std::vector<LineOp> ops;
  for (std::size_t k = 0; k < lead; ++k) ops.push_back({' ', old_lines[k]});
  middle_ops(std::span(old_lines).subspan(lead, old_lines.size() - lead - trail),
             std::span(new_lines).subspan(lead, new_lines.size() - lead - trail), ops);
  for (std::size_t k = old_lines.size() - trail; k < old_lines.size(); ++k) ops.push_back({' ', old_lines[k]});
  if (std::ranges::all_of(ops, [](const LineOp& op) { return op.kind == ' '; })) return std::nullopt;

  std::vector<std::size_t> old_before(ops.size() + 1, 0), new_before(ops.size() + 1, 0);
  for (std::size_t k = 0; k < ops.size(); ++k) {
    old_before[k + 1] = old_before[k] + (ops[k].kind != '+');
    new_before[k + 1] = new_before[k] + (ops[k].kind != '-');
  }
  std::vector<std::pair<std::size_t, std::size_t>> hunks;
  for (std::size_t c = 0; c < ops.size(); ++c) {
    if (ops[c].kind == ' ') continue;
    const std::size_t start = c >= context_lines ? c - context_lines : 0;
    const std::size_t end = std::min(c + context_lines + 1, ops.size());
    if (!hunks.empty() && start <= hunks.back().second)
      hunks.back().second = std::max(hunks.back().second, end);
    else
      hunks.emplace_back(start, end);
  }

  std::ostringstream text;
  const std::string shown(path);
  if (old_missing)
    text << "--- /dev/null\n+++ b/" << shown << "\n";
  else
    text << "--- a/" << shown << "\n+++ b/" << shown << "\n";
  for (auto [start, end] : hunks) {
    const std::size_t old_count = old_before[end] - old_before[start];
    const std::size_t new_count = new_before[end] - new_before[start];
    text << "@@ -" << old_before[start] + (old_count != 0) << "," << old_count << " +"
         << new_before[start] + (new_count != 0) << "," << new_count << " @@\n";
    for (std::size_t k = start; k < end; ++k) text << ops[k].kind << ops[k].text << "\n";
  }
  return cut_diff(std::move(text).str());
}

std::vector<FileChange> gitsafe_diffs(const fs::path& folder, std::vector<FileChange> changes,
                                      OutsideDeadline deadline) {
  for (auto& item : changes) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (item.diff || !git_path_ok(item.path)) continue;
    std::string current;
    if (auto file = resolve_in_folder(folder, item.path)) {
      // Only a regular file: opening a named pipe would wait for a writer, or wake one and kill it.
      auto opened = open_entry_at(AT_FDCWD, file->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
      if (!opened || !S_ISREG(opened->info.st_mode)) continue;
      auto bytes = read_until_end(opened->fd.get(), std::numeric_limits<std::size_t>::max(), deadline);
      if (!bytes) continue;
      auto text = text_unless_binary(*bytes);
      if (!text) continue;
      current = std::move(*text);
    }
    std::optional<std::string> old_text;
    if (item.change != FileChangeKind::add) old_text = head_version(folder, item.path, deadline);
    if (std::chrono::steady_clock::now() >= deadline) break;  // git was cut off: HEAD is not known
    if (old_text && *old_text == current) continue;
    const bool old_missing = !old_text;
    if (old_missing && current.empty()) continue;
    item.diff = unified_diff(item.path, old_text.value_or(std::string()), current, old_missing);
  }
  return changes;
}

std::expected<std::vector<FileChange>, std::string> diffs_within(const fs::path& folder, std::vector<FileChange> changes,
                                                                 std::chrono::steady_clock::duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  FolderJob<std::vector<FileChange>> job = [folder, changes = std::move(changes), deadline] {
    return gitsafe_diffs(folder, changes, deadline);
  };
  return in_folder_until<std::vector<FileChange>>(folder, deadline, std::move(job));
}

}  // namespace vorn
