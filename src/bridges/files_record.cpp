#include "bridges/files_record.hpp"

#include "core/outside_work.hpp"
#include "core/owned_fd.hpp"
#include "core/replace_file.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t what_limit = 300;
constexpr std::size_t trim_above = 2000;
constexpr std::size_t keep_lines = 1000;

// The most of the record ever read: its end, which holds 2,000 lines even of the longest kind,
// so that a record grown huge (edited by hand, lines never ended) costs no more than that.
constexpr std::uint64_t read_bound = 4 * 1024 * 1024;

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Waits for the lock that a writer holds. Another process of the person's may hold it for as long
// as it likes, so the wait is in the kernel's queue on a worker left behind at the deadline (asking
// again and again instead let a writer that takes it straight back starve this one). The worker
// has its own descriptor of the same open file: if it gets the lock after its caller gave up, it
// lets it go, and the lock ends anyway once both descriptors are closed.
bool lock_until(int fd, int kind, OutsideDeadline deadline) {
  if (::flock(fd, kind | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK && errno != EINTR) return false;
  auto copy = std::make_shared<OwnedFd>(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!*copy) return false;
  // A few waits left behind at once: a lock held for good fills this and costs the rest nothing.
  static OutsidePlaces lock_waits{4};
  OutsideWork<int> waiting(lock_waits, "record", [copy, kind](const OutsideTask& task) {
    while (::flock(copy->get(), kind) != 0)
      if (errno != EINTR) return errno;
    if (task.given_up()) ::flock(copy->get(), LOCK_UN);
    return 0;
  });
  auto done = waiting.wait_until(deadline);
  errno = !done ? EWOULDBLOCK : !*done ? EIO : **done;
  return errno == 0;
}

struct LockedRecord {
  OwnedFd fd;
  struct stat held {};  // as it was once locked: its size is the one to append after
};

// The record, never through a link nor a second name (a hard link would have the line written
// into whatever file it shares), locked against every other writer (another process's included)
// for as long as the descriptor is held; opened again when a trim replaced the file while this
// one waited for the lock.
std::expected<LockedRecord, int> open_locked(const fs::path& path, bool for_append, OutsideDeadline deadline) {
  const int flags = (for_append ? O_RDWR | O_APPEND | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  while (true) {
    LockedRecord record{OwnedFd(::open(path.c_str(), flags, 0600))};
    if (!record.fd) return std::unexpected(errno);
    if (!lock_until(record.fd.get(), for_append ? LOCK_EX : LOCK_SH, deadline)) return std::unexpected(errno);
    struct stat& held = record.held;
    struct stat named{};
    if (::fstat(record.fd.get(), &held) != 0) return std::unexpected(errno);
    // Replaced by a trim meanwhile (the file held has no name left): the new one is opened.
    if (::lstat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) continue;
    if (!S_ISREG(held.st_mode)) return std::unexpected(EINVAL);
    if (held.st_nlink != 1) return std::unexpected(EMLINK);
    // A record made readable by others is made private again before anything more goes in.
    if (for_append && (held.st_mode & 07777) != 0600 && ::fchmod(record.fd.get(), 0600) != 0) return std::unexpected(errno);
    return record;
  }
}

struct Tail {
  std::vector<std::string> lines;  // non-blank
  bool cut = false;                // the file is longer than what was read
};

// The non-blank lines of the file's last `read_bound` bytes (of `size`, as it was locked); a line
// cut by where the read began is not one of them.
Tail read_tail(int fd, std::uint64_t size) {
  const std::uint64_t start = size > read_bound ? size - read_bound : 0;
  std::string text(static_cast<std::size_t>(size - start), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  std::string_view whole = text;
  if (start > 0) whole.remove_prefix(std::min(whole.size(), whole.find('\n') + 1));
  Tail tail{{}, start > 0};
  for (auto line : text_lines(whole))
    if (!trim_unicode_space(line).empty()) tail.lines.emplace_back(line);
  return tail;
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

namespace {

using Taken = std::vector<std::shared_ptr<RecordLine>>;

// Writes the lines taken (each asked `may_write` right before) in one append, or none, and gives
// each its outcome: the same for all, but for a line whose caller said no.
void write_lines(AccessRecord& record, const LockedRecord& locked, const Taken& taken, const RecordLine& own,
                 const std::function<bool()>& own_may_write) {
  const int fd = locked.fd.get();
  const auto device = static_cast<std::uint64_t>(locked.held.st_dev), inode = static_cast<std::uint64_t>(locked.held.st_ino);
  const auto size = static_cast<std::uint64_t>(locked.held.st_size);
  // The file is counted again only when it is not the one this process left; the one it left ends
  // with its own last line's end.
  const auto& known = record.counted;
  const bool same_file = known && known->device == device && known->inode == inode && known->size == size;
  std::string text;
  std::vector<RecordLine*> written;
  for (const auto& line : taken) {
    const auto& may_write = line.get() == &own ? own_may_write : line->may_write;
    if (may_write && !may_write()) {
      line->outcome = std::unexpected(ECANCELED);
      continue;
    }
    line->entry.what = first_characters(utf8_lossy(line->entry.what), what_limit);
    text += dump_compact(write_record_entry(line->entry)) + "\n";
    written.push_back(line.get());
  }
  auto answer = [&](const std::expected<void, int>& outcome) {
    for (RecordLine* line : written) line->outcome = outcome;
  };
  if (written.empty()) return;
  // A line left unended (by a crash, or by hand) must not swallow these.
  char last = '\n';
  if (!same_file && size > 0 && ::pread(fd, &last, 1, static_cast<off_t>(size - 1)) == 1 && last != '\n') text.insert(0, "\n");
  // One write of the whole lines under the lock; when the disk fills midway, the piece written is
  // taken back, so no half line is left for the next one to be glued to.
  if (auto done = write_all(fd, text); !done) {
    (void)::ftruncate(fd, static_cast<off_t>(size));
    return answer(done);
  }
  // Each line adds one non-blank line (the unended one before them was counted already).
  const std::uint64_t now_size = size + text.size();
  const std::size_t lines = same_file ? known->lines + written.size() : read_tail(fd, now_size).lines.size();
  record.counted = AccessRecord::Counted{device, inode, now_size, lines};
  // Past the read bound the file holds more than was counted, so it is cut back too.
  if (lines <= trim_above && now_size <= read_bound) return answer({});
  record.counted.reset();  // the trim replaces the file: the next append counts the new one
  auto tail = read_tail(fd, now_size);
  std::string kept;
  for (auto it = tail.lines.end() - static_cast<std::ptrdiff_t>(std::min(keep_lines, tail.lines.size())); it != tail.lines.end(); ++it)
    kept += *it + "\n";
  answer(write_file_atomically(record.path, kept, 0600));
}

}  // namespace

std::expected<void, int> write_record_line(AccessRecord& record, const std::shared_ptr<RecordLine>& line,
                                           OutsideDeadline deadline, const std::function<bool()>& may_write) {
  RecordQueue& queue = record.queue;
  // Without the locks the line leaves the queue, unless another caller's write took it meanwhile:
  // then its outcome is that write's.
  auto without_locks = [&](int error) -> std::expected<void, int> {
    std::unique_lock waiting(queue.lock);
    if (line->state == RecordLine::State::waiting) {
      std::erase(queue.waiting, line);
      return std::unexpected(error);
    }
    queue.answered.wait(waiting, [&] { return line->state == RecordLine::State::answered; });
    return line->outcome;
  };
  {
    std::lock_guard waiting(queue.lock);
    if (line->state == RecordLine::State::answered) return line->outcome;
  }
  std::unique_lock hold(record.lock, deadline);
  if (!hold) return without_locks(EWOULDBLOCK);
  auto locked = open_locked(record.path, true, deadline);
  if (!locked && locked.error() == ENOENT && record.path.has_parent_path()) {
    // Its folder is looked for only when the record cannot be opened: made when missing.
    std::error_code error;
    fs::create_directories(record.path.parent_path(), error);
    if (error) return without_locks(error.value());
    locked = open_locked(record.path, true, deadline);
  }
  if (!locked) return without_locks(locked.error());
  // This line and every waiting line whose caller can be asked; a line another write answered
  // while this one waited for the locks is not written twice.
  Taken taken;
  {
    std::lock_guard waiting(queue.lock);
    if (line->state == RecordLine::State::answered) return line->outcome;
    std::erase_if(queue.waiting, [&](const std::shared_ptr<RecordLine>& one) {
      if (one != line && !one->may_write) return false;
      one->state = RecordLine::State::taken;
      taken.push_back(one);
      return true;
    });
  }
  write_lines(record, *locked, taken, *line, may_write);
  {
    std::lock_guard waiting(queue.lock);
    for (const auto& one : taken) one->state = RecordLine::State::answered;
  }
  queue.answered.notify_all();
  return line->outcome;
}

std::shared_ptr<RecordLine> queue_record_line(AccessRecord& record, RecordEntry entry) {
  auto line = std::make_shared<RecordLine>(RecordLine{std::move(entry), {}, RecordLine::State::waiting, {}});
  std::lock_guard waiting(record.queue.lock);
  record.queue.waiting.push_back(line);
  return line;
}

std::expected<void, int> append_record(AccessRecord& record, RecordEntry entry, OutsideDeadline deadline,
                                       const std::function<bool()>& may_write) {
  return write_record_line(record, queue_record_line(record, std::move(entry)), deadline, may_write);
}

std::vector<std::string> read_lines(const fs::path& path, OutsideDeadline deadline) {
  auto locked = open_locked(path, false, deadline);
  return locked ? read_tail(locked->fd.get(), static_cast<std::uint64_t>(locked->held.st_size)).lines : std::vector<std::string>{};
}

std::vector<RecordEntry> read_record(AccessRecord& record, OutsideDeadline deadline, std::size_t limit) {
  std::unique_lock hold(record.lock, deadline);
  if (!hold) return {};
  auto lines = read_lines(record.path, deadline);
  std::vector<RecordEntry> entries;
  for (auto it = lines.rbegin(); it != lines.rend() && entries.size() < limit; ++it)
    if (auto entry = parse_entry(*it)) entries.push_back(std::move(*entry));
  return entries;
}

}  // namespace vorn
