#include "workspace/gitsafe.hpp"

#include "workspace/file_commands.hpp"
#include "workspace/folder_path.hpp"
#include "workspace/login_path.hpp"
#include "core/sigpipe.hpp"
#include "core/utf8.hpp"

#include "platform/folder_waits.hpp"
#include "platform/process_table.hpp"

#include <sys/stat.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <initializer_list>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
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

using Clock = std::chrono::steady_clock;

// Keys that make a repository a partial clone, which would fetch missing objects from its remote
// just to answer us: one probe asks for all of them.
constexpr std::string_view partial_clone_keys = "^(extensions\\.partialclone|remote\\..*\\.(promisor|partialclonefilter))$";

// A diff job's progress, shared with whoever waits for it: the items with the diffs made so far,
// and when the job last showed a sign of life.
struct DiffWork {
  DiffWork(std::vector<FileChange> files, Clock::duration stall) : files(std::move(files)), stall(stall) {}

  void sign_of_life() {
    std::lock_guard hold(lock);
    last_moved = Clock::now();
  }
  OutsideDeadline stalls_at() {
    std::lock_guard hold(lock);
    return last_moved + stall;
  }

  std::mutex lock;
  std::condition_variable moved;
  std::vector<FileChange> files;
  const Clock::duration stall;
  Clock::time_point last_moved = Clock::now();
  std::size_t looked_at = 0;
  bool finished = false;
};

// How often a wait on git looks whether git is busy: on a slow folder it may make a hundred calls,
// each answered, before its first byte.
constexpr auto busy_look = std::chrono::milliseconds(250);

// Waits until `fd` can be read, while the work shows signs of life; false on a stall or failure.
// The activity of `writer` (the git that writes into `fd`; none for a file) is a sign of life:
// its counters move with every call the folder answers, and stand still while one never comes.
bool await_readable(int fd, DiffWork& work, pid_t writer = 0) {
  std::uint64_t activity = writer > 0 ? process_activity(writer) : 0;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(work.stalls_at() - Clock::now());
    if (left.count() <= 0) return false;
    const long long look = writer > 0 ? busy_look.count() : 60'000;
    pollfd ready{fd, POLLIN, 0};
    const int seen = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), look)));
    if (seen < 0 && errno != EINTR) return false;
    if (seen > 0) return true;
    if (writer <= 0) continue;
    if (const auto now = process_activity(writer); now != activity) {
      activity = now;
      work.sign_of_life();
    }
  }
}

// One read of at most `size` bytes: the count, 0 at the end, nothing on a stall or failure.
std::optional<std::size_t> read_some(int fd, char* into, std::size_t size, DiffWork& work, pid_t writer = 0) {
  for (;;) {
    if (!await_readable(fd, work, writer)) return std::nullopt;
    const ssize_t got = ::read(fd, into, size);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return std::nullopt;
    work.sign_of_life();
    return static_cast<std::size_t>(got);
  }
}

// Everything the descriptor gives until its end; nothing on a read failure or a stall.
std::optional<std::string> read_until_end(int fd, DiffWork& work, pid_t writer = 0) {
  std::string bytes;
  char chunk[65'536];
  for (;;) {
    auto got = read_some(fd, chunk, sizeof chunk, work, writer);
    if (!got) return std::nullopt;
    if (*got == 0) return bytes;
    bytes.append(chunk, *got);
  }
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

// The wait status of a git that has closed its output, once it ends; nothing when it stops
// showing life first (dropping it then kills it).
std::optional<int> exit_status(Child& git, DiffWork& work) {
  if (auto status = git.try_wait()) return status;
  OwnedFd ended(static_cast<int>(::syscall(SYS_pidfd_open, git.pid(), 0)));
  if (!ended) return git.wait();  // a kernel without process descriptors: it closed its output, it ends
  if (!await_readable(ended.get(), work, git.pid())) return std::nullopt;
  return git.wait();
}

// Whether git printed something for the configuration query (a git that cannot be started counts
// as yes); nothing when it stopped showing life before it ended.
std::optional<bool> config_answer(ChildCommand command, std::initializer_list<std::string_view> query, DiffWork& work) {
  for (auto arg : query) command.args.emplace_back(arg);
  auto git = spawn_child(command);
  if (!git || !git->stdout_fd()) return true;
  auto out = read_until_end(git->stdout_fd().get(), work, git->pid());
  if (!out) return std::nullopt;
  const auto status = exit_status(*git, work);
  if (!status) return std::nullopt;
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return false;
  return out->find_first_not_of(" \t\n\f\r") != std::string::npos;
}

// The text at HEAD of the files of one repository. The repository is asked once whether it may be
// read at all; one `git ls-tree` names the blob of every file the step needs, and one `git cat-file
// --batch` then reads each blob by its id. On a slow share every file git opens costs a call per
// step of its path: naming a file by HEAD or by a tree and its path has git read the trees above it
// again for each file, where a blob's id is read at once. Git runs inside the repository's own
// folder, so that the objects it opens are found from there and not from the share's root again.
class HeadVersions {
 public:
  HeadVersions(const fs::path& folder, std::vector<std::string> paths, DiffWork& work)
      : folder_(folder), paths_(std::move(paths)), work_(work) {}

  // Nothing for a missing, binary or oversized object, a partial clone or any failure of git;
  // `cut_off` tells a git that stopped answering from one that answered nothing.
  std::optional<std::string> of(std::string_view path) {
    cut_off_ = false;
    if (!git_path_ok(path) || !readable() || !blobs()) return std::nullopt;
    auto blob = blobs_->find(git_name(path));
    if (blob == blobs_->end()) return std::nullopt;  // not at HEAD (or no commit yet)
    if (!git_ && !start()) return std::nullopt;
    auto object = ask(blob->second);
    if (!object || object->type != "blob") return std::nullopt;
    return text_unless_binary(object->content);
  }

  bool cut_off() const { return cut_off_; }

  static std::string git_name(std::string_view path) {
    std::string name(path);
    std::ranges::replace(name, '\\', '/');
    return name;
  }

 private:
  // Git for this repository, started in its folder when it is one (a `.git` file names a folder
  // elsewhere, which git finds itself).
  ChildCommand repository_git() const {
    auto command = safe_git(folder_);
    std::error_code error;
    if (!fs::is_directory(folder_ / ".git", error)) return command;
    std::erase_if(command.args, [](const std::string& arg) { return arg.starts_with("--work-tree="); });
    std::ranges::replace_if(command.args, [](const std::string& arg) { return arg.starts_with("--git-dir="); }, "--git-dir=.");
    command.cwd = folder_ / ".git";
    return command;
  }

  bool readable() {
    if (readable_) return *readable_;
    auto partial = config_answer(repository_git(), {"config", "--get-regexp", partial_clone_keys}, work_);
    if (!partial) {  // asked again for the next file, should the work go on
      cut_off_ = true;
      return false;
    }
    readable_ = !*partial;
    return *readable_;
  }

  // The blob id at HEAD of each path the step needs, asked once; false when git stopped answering
  // (asked again for the next file). A repository without a commit has none.
  bool blobs() {
    if (blobs_) return true;
    std::map<std::string, std::string> found;
    // Named in parts, so that a step of many files stays within the length of a command line.
    constexpr std::size_t names_per_call = 64 * 1024;
    for (std::size_t next = 0; next < paths_.size();) {
      auto command = repository_git();
      command.args.insert(command.args.end(), {"--literal-pathspecs", "ls-tree", "-z", "HEAD", "--"});
      for (std::size_t bytes = 0; next < paths_.size() && bytes < names_per_call; ++next) {
        command.args.push_back(paths_[next]);
        bytes += paths_[next].size() + 1;
      }
      auto git = spawn_child(command);
      if (!git || !git->stdout_fd()) break;
      auto listing = read_until_end(git->stdout_fd().get(), work_, git->pid());
      if (!listing || !exit_status(*git, work_)) {
        cut_off_ = true;
        return false;
      }
      // "<mode> blob <id>\t<path>", each ended by a NUL.
      for (std::string_view rest(*listing); !rest.empty();) {
        const auto end = rest.find('\0');
        const std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto tab = entry.find('\t');
        if (tab == std::string_view::npos) continue;
        const auto words = split_unicode_space(entry.substr(0, tab));
        if (words.size() == 3 && words[1] == "blob") found.emplace(entry.substr(tab + 1), words[2]);
      }
    }
    blobs_ = std::move(found);
    return true;
  }

  struct Object {
    std::string id;
    std::string type;
    std::string content;
  };

  // Git's answer to one request; nothing for a missing, ambiguous or oversized object or a failure
  // (then `cut_off` says whether git stopped answering).
  std::optional<Object> ask(const std::string& request) {
    if (!write_all(git_->stdin_fd().get(), request + "\n")) return lost();
    auto header = line();
    if (!header) return lost();
    const std::string text = utf8_lossy(*header);
    const auto words = split_unicode_space(text);
    const auto size = words.size() == 3 ? object_size(words[2]) : std::nullopt;
    if (!size) {
      if (text.ends_with(" missing") || text.ends_with(" ambiguous")) return std::nullopt;
      git_.reset();  // an answer we cannot follow: the next file gets a fresh git
      return std::nullopt;
    }
    // Larger objects count as missing; the rest of their answer is not worth reading.
    if (*size > cat_file_limit) {
      git_.reset();
      return std::nullopt;
    }
    auto content = take(*size + 1);  // the object and the line feed after it
    if (!content) return lost();
    content->resize(*size);
    return Object{std::string(words[0]), std::string(words[1]), std::move(*content)};
  }

  bool start() {
    auto command = repository_git();
    command.args.insert(command.args.end(), {"cat-file", "--batch"});
    command.pipe_stdin = true;
    auto child = spawn_child(command);
    if (!child || !child->stdin_fd() || !child->stdout_fd()) {
      readable_ = false;  // a git that cannot be started now will not be for the next file either
      return false;
    }
    git_ = std::move(*child);
    buffer_.clear();
    return true;
  }

  // Git stopped answering or its answer broke off: that git is ended, and HEAD is not known.
  std::optional<Object> lost() {
    git_.reset();
    cut_off_ = true;
    return std::nullopt;
  }

  bool fill() {
    char chunk[65'536];
    auto got = read_some(git_->stdout_fd().get(), chunk, sizeof chunk, work_, git_->pid());
    if (!got || *got == 0) return false;
    buffer_.append(chunk, *got);
    return true;
  }

  std::optional<std::string> line() {
    std::size_t end;
    while ((end = buffer_.find('\n')) == std::string::npos) {
      if (buffer_.size() > header_limit || !fill()) return std::nullopt;
    }
    std::string found = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return found;
  }

  std::optional<std::string> take(std::size_t count) {
    while (buffer_.size() < count)
      if (!fill()) return std::nullopt;
    std::string found = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return found;
  }

  // An answer's header names the object and, when missing, echoes the request.
  static constexpr std::size_t header_limit = 65'536;

  const fs::path& folder_;
  const std::vector<std::string> paths_;  // as git names them
  DiffWork& work_;
  std::optional<bool> readable_;
  std::optional<std::map<std::string, std::string>> blobs_;  // path to blob id at HEAD
  std::optional<Child> git_;  // dropping it kills it
  std::string buffer_;
  bool cut_off_ = false;
};

// The file's current text: empty when it is not there (or may not be reached from the folder);
// nothing when it cannot be read, is no regular file, is binary, or stopped answering.
std::optional<std::string> current_text(int root, std::string_view path, DiffWork& work) {
  auto opened = open_in_folder(root, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (!opened) return std::string();
  if (!S_ISREG(opened->info.st_mode)) return std::nullopt;  // a named pipe would never end
  auto bytes = read_until_end(opened->fd.get(), work);
  if (!bytes) return std::nullopt;
  return text_unless_binary(*bytes);
}

// Fills in the work's items one after the other until they are done or `stop` says the waiter left.
void make_diffs(const fs::path& folder, DiffWork& work, const std::function<bool()>& stop) {
  block_sigpipe_on_this_thread();  // a git that ended early must fail our write, not end the application
  OwnedFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> at_head;  // the paths whose HEAD version may be asked for
  {
    std::lock_guard hold(work.lock);
    for (const auto& item : work.files)
      if (!item.diff && item.change != FileChangeKind::add && git_path_ok(item.path)) at_head.push_back(HeadVersions::git_name(item.path));
  }
  HeadVersions heads(folder, std::move(at_head), work);
  const std::size_t count = work.files.size();  // the list's length never changes
  for (std::size_t index = 0; index < count && !stop(); ++index) {
    FileChange item;
    {
      std::lock_guard hold(work.lock);
      item = work.files[index];
    }
    std::optional<std::string> diff;
    if (!item.diff && git_path_ok(item.path)) {
      auto current = root ? current_text(root.get(), item.path, work) : std::optional<std::string>("");
      std::optional<std::string> old_text;
      if (current && item.change != FileChangeKind::add) old_text = heads.of(item.path);
      // A git cut off gives no HEAD: a diff against empty would be wrong.
      if (current && !heads.cut_off() && !(old_text && *old_text == *current) && (old_text || !current->empty()))
        diff = unified_diff(item.path, old_text.value_or(std::string()), *current, !old_text);
    }
    std::lock_guard hold(work.lock);
    if (diff) work.files[index].diff = std::move(diff);
    work.looked_at = index + 1;
    work.last_moved = Clock::now();
  }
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
                  // HEAD is read once per step without looking for a dozen like-named references.
                  "-c", "core.warnAmbiguousRefs=false", "--no-pager",
                  // The repository is the folder's own: named, git neither looks for it nor above it.
                  "--git-dir=" + (folder / ".git").string(), "--work-tree=" + folder.string()};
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

std::vector<FileChange> gitsafe_diffs(const fs::path& folder, std::vector<FileChange> changes, Clock::duration stall) {
  DiffWork work(std::move(changes), stall);
  make_diffs(folder, work, [] { return false; });
  return std::move(work.files);
}

StepDiffs diffs_within(const fs::path& folder, std::vector<FileChange> changes, DiffBounds bounds) {
  const auto cap_at = Clock::now() + bounds.cap;
  auto work = std::make_shared<DiffWork>(std::move(changes), bounds.stall);
  const std::string place = folder_place(folder);
  if (!folder_places().has_room(place)) return {std::move(work->files), DiffsCut::stalled, 0};
  OutsideWork<bool> job(folder_places(), place, [folder, work](const OutsideTask& task) {
    struct Finish {
      DiffWork& work;
      ~Finish() {
        std::lock_guard hold(work.lock);
        work.finished = true;
        work.moved.notify_all();
      }
    } finish{*work};
    make_diffs(folder, *work, [&task] { return task.given_up(); });
    return true;
  });

  StepDiffs made;
  {
    std::unique_lock hold(work->lock);
    for (;;) {
      if (work->finished) break;
      const auto now = Clock::now();
      if (now >= cap_at) {
        made.cut = DiffsCut::out_of_time;
        break;
      }
      // Refused while it waited for its turn (every work ahead of it on the mount was given up):
      // it will never run.
      if (now >= work->last_moved + bounds.stall || job.ended()) {
        made.cut = DiffsCut::stalled;
        break;
      }
      // The end of a job that never ran is not told here: it is looked for now and then.
      work->moved.wait_until(hold, std::min({cap_at, work->last_moved + bounds.stall, now + busy_look}));
    }
    made.files = work->files;
    made.looked_at = work->looked_at;
  }
  // A job cut short is told so and stops at its next step (its git is ended); one that finished
  // is about to end.
  (void)job.wait_until(made.cut == DiffsCut::none ? Clock::now() + bounds.stall : Clock::now());
  return made;
}

}  // namespace vorn
