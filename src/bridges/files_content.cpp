#include "bridges/files_content.hpp"

#include "bridges/files_rules.hpp"
#include "core/utf8.hpp"
#include "platform/beneath.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace vorn {
namespace {

constexpr std::uint64_t text_probe_bytes = 4096;  // most files that aren't text show a NUL byte here
constexpr std::uint64_t read_piece = 131072;
// Readers a hung mount may keep at once; beyond them searches look at names only.
constexpr std::size_t most_readers = 4;

std::atomic<std::size_t> readers{0};
std::atomic<ContentReadHook> read_hook{nullptr};

struct ContentWork {
  std::vector<OwnedFd> folders;
  std::vector<ContentFile> files;
  std::vector<std::string> words;
  bool ascii_words = false;
  std::uint64_t bytes = 0;
  std::size_t allowance = 0;
  std::atomic<bool> abandoned{false};
  std::mutex lock;
  std::condition_variable changed;
  ContentFound found;  // under the lock
  bool finished = false;
};

enum class Inside : std::uint8_t { no, yes, cut };

// Below `folder` with no link followed on the way, the access time left alone where the system
// lets this user (the owner) ask for that.
std::expected<OwnedFd, int> open_text_file(int folder, const std::string& rel) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY;
  auto fd = open_beneath_without_links(folder, rel, flags | O_NOATIME);
  if (!fd && fd.error() == EPERM) fd = open_beneath_without_links(folder, rel, flags);
  if (fd || (fd.error() != ENOSYS && fd.error() != EPERM)) return fd;
  // No openat2 here: one component at a time, each refusing a link.
  OwnedFd current;
  std::size_t start = 0;
  while (true) {
    const auto slash = rel.find('/', start);
    const bool last = slash == rel.npos;
    auto next = open_nofollow(current ? current.get() : folder, std::string_view(rel).substr(start, last ? rel.npos : slash - start), !last);
    if (!next) return next;
    current = std::move(*next);
    if (last) return current;
    start = slash + 1;
  }
}

// Reads up to `most` bytes into the front of `buffer`, which only ever grows (so that it is not
// cleared again for every file); nothing on a NUL byte (not text) or a failed read.
std::optional<std::size_t> read_text(int fd, std::uint64_t most, std::uint64_t size, std::string& buffer) {
  // Room for the whole file at once: growing by halves would copy and clear it again and again.
  const std::uint64_t room = std::min(most, size + 1);
  if (buffer.size() < room) buffer.resize(static_cast<std::size_t>(std::max<std::uint64_t>(room, buffer.size() * 2)));
  std::size_t held = 0;
  while (held < most) {
    const auto want = static_cast<std::size_t>(std::min(most - held, held == 0 ? text_probe_bytes : read_piece));
    if (buffer.size() < held + want) buffer.resize(std::max(held + want, buffer.size() * 2));
    const ssize_t n = ::read(fd, buffer.data() + held, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (std::memchr(buffer.data() + held, '\0', static_cast<std::size_t>(n))) return std::nullopt;
    held += static_cast<std::size_t>(n);
  }
  return held;
}

char lower_ascii(char c) { return static_cast<char>(c + ((static_cast<unsigned char>(c - 'A') < 26u) << 5)); }

// Whether ASCII `text` holds the lower-case ASCII `word` in any case, without a lowered copy:
// Horspool's skips over the text, compared case-insensitively.
bool holds_ascii_word(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  if (word.size() > text.size()) return false;
  std::array<std::size_t, 256> skip;
  skip.fill(word.size());
  for (std::size_t i = 0; i + 1 < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    skip[c] = word.size() - 1 - i;
    if (c >= 'a' && c <= 'z') skip[c - 32] = skip[c];
  }
  const std::size_t last = word.size() - 1;
  for (std::size_t at = 0; at + last < text.size(); at += skip[static_cast<unsigned char>(text[at + last])]) {
    std::size_t i = last;
    while (lower_ascii(text[at + i]) == word[i]) {
      if (i == 0) return true;
      --i;
    }
  }
  return false;
}

bool is_ascii(std::string_view text) { return ascii_prefix(text) == text.size(); }

Inside look_inside(const ContentWork& work, const ContentFile& file, std::string& buffer, std::string& folded) {
  auto fd = open_text_file(work.folders[file.folder].get(), file.rel);
  if (!fd) return Inside::no;
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return Inside::no;
  if (auto hook = read_hook.load()) hook(file.rel);
  const auto held = read_text(fd->get(), work.bytes, static_cast<std::uint64_t>(st.st_size), buffer);
  if (!held) return Inside::no;
  std::string_view text(buffer.data(), *held);
  const bool cut = text.size() >= work.bytes && static_cast<std::uint64_t>(st.st_size) > work.bytes;
  auto prefix = utf8_valid_prefix(text);
  if (prefix.valid != text.size()) {
    // Only a character cut where the look stopped is forgiven: what isn't UTF-8 could never be read.
    if (!prefix.cut_at_end || text.size() < work.bytes) return Inside::no;
    text = text.substr(0, prefix.valid);
  }
  bool holds;
  if (work.ascii_words && is_ascii(text)) {
    // Plain text against plain words, the usual case: no character could fold differently.
    holds = std::ranges::all_of(work.words, [&](const std::string& word) { return holds_ascii_word(text, word); });
  } else {
    utf8_fold_into(text, folded);
    holds = std::ranges::all_of(work.words, [&](const std::string& word) {
      return ::memmem(folded.data(), folded.size(), word.data(), word.size()) != nullptr;
    });
  }
  return holds ? Inside::yes : cut ? Inside::cut : Inside::no;
}

void read_contents(const std::shared_ptr<ContentWork>& work) {
  std::string buffer, folded;
  for (std::size_t i = 0; i < work->files.size() && !work->abandoned; ++i) {
    const Inside inside = look_inside(*work, work->files[i], buffer, folded);
    if (inside == Inside::no) continue;
    std::lock_guard hold(work->lock);
    if (inside == Inside::cut) {
      work->found.partial = true;
      continue;
    }
    work->found.matches.push_back(work->files[i]);
    if (work->found.matches.size() >= work->allowance) {
      work->found.partial = i + 1 < work->files.size();
      break;
    }
  }
  {
    std::lock_guard hold(work->lock);
    work->finished = true;
  }
  work->changed.notify_all();
}

}  // namespace

ContentFound find_in_contents(std::vector<OwnedFd> folders, std::vector<ContentFile> files, std::vector<std::string> words,
                              std::uint64_t bytes, std::size_t allowance, std::chrono::steady_clock::time_point deadline) {
  if (files.empty()) return {};
  if (allowance == 0) return {{}, true};
  if (readers.fetch_add(1) >= most_readers) {
    --readers;
    return {{}, true};
  }
  auto work = std::make_shared<ContentWork>();
  work->folders = std::move(folders);
  work->files = std::move(files);
  work->words = std::move(words);
  work->ascii_words = std::ranges::all_of(work->words, [](const std::string& word) { return is_ascii(word); });
  work->bytes = bytes;
  work->allowance = allowance;
  try {
    std::thread([work] {
      read_contents(work);
      --readers;
    }).detach();
  } catch (const std::system_error&) {  // no thread to be had: names only
    --readers;
    return {{}, true};
  }

  std::unique_lock hold(work->lock);
  if (!work->changed.wait_until(hold, deadline, [&] { return work->finished; })) {
    // Left to end on its own: it stops before its next file, or when a hung read returns.
    work->abandoned = true;
    work->found.partial = true;
  }
  return work->found;
}

bool is_network_file_system(int fd) {
  struct statfs about{};
  if (::fstatfs(fd, &about) != 0) return false;
  switch (static_cast<unsigned long>(about.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFE534D42UL:  // SMB2
    case 0xFF534D42UL:  // CIFS
    case V9FS_MAGIC:
    case AFS_SUPER_MAGIC:
    case CODA_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC:
    case NCP_SUPER_MAGIC:
    case 0x6B414653UL:  // kAFS
      return true;
    default:
      return false;
  }
}

std::size_t content_readers_running() { return readers.load(); }

void set_content_read_hook(ContentReadHook hook) { read_hook.store(hook); }

}  // namespace vorn
