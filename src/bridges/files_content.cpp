#include "bridges/files_content.hpp"

#include "bridges/files_rules.hpp"
#include "core/utf8.hpp"
#include "platform/beneath.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <expected>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace vorn {
namespace {

constexpr std::uint64_t text_probe_bytes = 4096;  // most files that aren't text show a NUL byte here
constexpr std::uint64_t read_piece_bytes = 131072;
std::atomic<ContentReadHook> read_hook{nullptr};

// Below `folder` with no link followed on the way, the access time left alone where the system
// lets this user (the owner) ask for that. Only a regular file or a folder is opened: anything
// else comes back unopened (see open_entry_through).
std::expected<OpenedEntry, int> open_text_file(int folder, const std::string& rel) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  auto open_with = [&](int reopen) -> std::expected<OpenedEntry, int> {
    auto entry = open_beneath_without_links(folder, rel, O_PATH | O_NOFOLLOW);
    if (!entry) return std::unexpected(entry.error());
    return open_entry_through(std::move(*entry), reopen);
  };
  auto fd = open_with(flags | O_NOATIME);
  if (!fd && fd.error() == EPERM) fd = open_with(flags);
  if (fd || (fd.error() != ENOSYS && fd.error() != EPERM)) return fd;
  // No openat2 here: one component at a time, each refusing a link.
  OwnedFd current;
  std::size_t start = 0;
  for (std::size_t slash; (slash = rel.find('/', start)) != rel.npos; start = slash + 1) {
    auto next = open_nofollow(current ? current.get() : folder, std::string_view(rel).substr(start, slash - start), true);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
  return open_entry_at(current ? current.get() : folder, rel.c_str() + start, flags | O_NOFOLLOW);
}

// Reads the next piece onto the `held` bytes at the front of `buffer`, short of `most` in all.
// The buffer only ever grows, so that it is not cleared again for every file. Nothing on a failed
// read or a NUL byte (not text).
std::optional<std::size_t> read_piece(int fd, std::size_t held, std::uint64_t most, std::string& buffer) {
  const auto want = static_cast<std::size_t>(std::min(most - held, held == 0 ? text_probe_bytes : read_piece_bytes));
  if (buffer.size() < held + want) buffer.resize(std::max(held + want, buffer.size() * 2));
  ssize_t n;
  do n = ::read(fd, buffer.data() + held, want);
  while (n < 0 && errno == EINTR);
  if (n < 0 || std::memchr(buffer.data() + held, '\0', static_cast<std::size_t>(n))) return std::nullopt;
  return static_cast<std::size_t>(n);
}

// Where folding may stop for now: before the last ASCII byte of `text` from `from` on, since no
// character composes with an ASCII one before it; `from` when there is none yet.
std::size_t fold_edge(std::string_view text, std::size_t from) {
  for (std::size_t at = text.size(); at > from; --at)
    if (static_cast<unsigned char>(text[at - 1]) < 0x80) return at - 1;
  return from;
}

// One file's text taken in as it is read, piece by piece, until every word has been seen in it.
class TextScan {
 public:
  TextScan(const std::vector<std::string>& words, std::string& folded) : words_(words), folded_(folded), seen_(words.size()) {
    folded_.clear();
  }

  // Takes in the bytes read so far, `last` when no more will come (`bounded`: because the bytes
  // looked at ran out); false when they are not UTF-8 text.
  bool take(std::string_view text, bool last, bool bounded) {
    const auto prefix = utf8_valid_prefix(text.substr(valid_));
    valid_ += prefix.valid;
    // A character cut at the end waits for the next piece; where the look stopped it is forgiven.
    if (valid_ < text.size() && !(prefix.cut_at_end && (!last || bounded))) return false;
    const std::size_t edge = last ? valid_ : fold_edge(text.substr(0, valid_), folded_upto_);
    utf8_fold_onto(text.substr(folded_upto_, edge - folded_upto_), folded_);
    folded_upto_ = edge;
    look();
    return true;
  }

  bool saw_every_word() const { return std::ranges::all_of(seen_, std::identity{}); }

 private:
  // Through what was folded since the last look, starting a word's length earlier so that a word
  // across two pieces is found.
  void look() {
    for (std::size_t i = 0; i < words_.size(); ++i) {
      const std::string& word = words_[i];
      const std::size_t from = searched_ - std::min(searched_, word.size() - 1);
      seen_[i] = seen_[i] || ::memmem(folded_.data() + from, folded_.size() - from, word.data(), word.size()) != nullptr;
    }
    searched_ = folded_.size();
  }

  const std::vector<std::string>& words_;
  std::string& folded_;
  std::vector<bool> seen_;
  std::size_t valid_ = 0;        // bytes known to be UTF-8
  std::size_t folded_upto_ = 0;  // bytes folded into folded_
  std::size_t searched_ = 0;     // bytes of folded_ looked through
};

}  // namespace

Inside look_inside(int folder, const std::string& rel, const std::vector<std::string>& words, std::uint64_t bytes,
                   ContentBuffers& buffers, const std::function<bool()>& stop) {
  auto opened = open_text_file(folder, rel);
  if (!opened || !S_ISREG(opened->info.st_mode)) return Inside::no;
  const OwnedFd& fd = opened->fd;
  if (auto hook = read_hook.load()) hook(rel);
  const auto size = static_cast<std::uint64_t>(opened->info.st_size);
  TextScan scan(words, buffers.folded);
  // No further than the words, as grep stops at its first match. A size of 0 may hide contents
  // (as in /proc), so there only an empty read says the file ended.
  for (std::size_t held = 0;;) {
    if (stop()) return Inside::cut;
    const auto got = read_piece(fd.get(), held, bytes, buffers.read);
    if (!got) return Inside::no;
    held += *got;
    const bool bounded = held >= bytes;
    const bool ended = *got == 0 || bounded || (size > 0 && held >= size);
    if (!scan.take(std::string_view(buffers.read.data(), held), ended, bounded)) return Inside::no;
    if (scan.saw_every_word()) return Inside::yes;
    if (ended) return bounded && size > bytes ? Inside::cut : Inside::no;
  }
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

void set_content_read_hook(ContentReadHook hook) { read_hook.store(hook); }

}  // namespace vorn
