#pragma once
// Replacing a file's contents in one step, so that a reader or a crash at any moment finds the old
// file or the new one, never a mix: a fresh temporary sibling (never one planted there, never
// through a link), flushed, renamed over the file, and the folder flushed after. Whatever fails
// before the rename leaves the file as it was and removes the temporary.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace vorn {

struct ReplaceOptions {
  mode_t new_mode = 0644;  // when there is no file to replace
  // The new file takes the replaced one's owner and group too; EPERM when it cannot be given them.
  bool keep_owner = false;
  // The replaced file, open: the new one takes every extended attribute it has (its ACL among
  // them) and no other; the errno of the first that cannot be copied stops the replacement.
  int attributes_from = -1;
  // The file as it was read: right before the rename, the name must still hold that very file,
  // unchanged, else the replacement stops with ESTALE, so that nothing written to it meanwhile (an
  // append, another program's save) is lost unseen.
  const struct stat* read_as = nullptr;
  // Asked when only its times differ (some shares give every look-up the time "now"): whether its
  // bytes are still those that were read.
  std::function<bool()> bytes_as_read;
};

// Writes the new contents into the temporary's descriptor: 0, or the errno of its failure.
using ContentWriter = std::function<int(int fd)>;

// `name` and `temporary` are names in the folder open at `folder` (flushed after the rename unless
// it is an O_PATH descriptor); whatever lies at the temporary name is removed first. The temporary
// is locked (flock) while it is written, so that a sweep of leftovers never takes it. The new file
// takes the mode of the file it replaces; a new one is made with `new_mode` under the umask. The
// error is the errno of the step that failed.
std::expected<void, int> replace_file_at(int folder, const std::string& name, const std::string& temporary,
                                         const ContentWriter& write_content, const ReplaceOptions& options = {});
std::expected<void, int> replace_file_at(int folder, const std::string& name, const std::string& temporary,
                                         std::string_view content, const ReplaceOptions& options = {});

// A hidden name beside `name` for its replacement to be written under, fresh each time, short enough
// for any name a folder holds.
std::string temporary_name_for(const std::string& name);
// Whether `entry` is such a name made for `name` (any `name` when it is empty).
bool is_temporary_name_for(std::string_view entry, std::string_view name = {});

// Removes `entry` of the folder open at `folder` when it is a temporary that a save cut short left:
// one nobody holds (a save under way keeps its own locked) and unchanged for a while. Whether it did.
bool remove_if_leftover(int folder, const std::string& entry);
// The same for every such temporary of `name` among the folder's first few thousand names.
void remove_leftover_temporaries(int folder, const std::string& name);

// Flushes what was written through `fd` to the disk; 0 or the errno.
int flush_to_disk(int fd);

// A small file of the program's own written whole in one step, under a temporary name of its own:
// two processes writing it at once never take each other's temporary.
std::expected<void, int> write_file_atomically(const std::filesystem::path& destination, std::string_view content,
                                               mode_t new_mode = 0644);

// The same by path; `temporary` lies in the destination's folder.
std::expected<void, int> replace_file(const std::filesystem::path& destination, const std::filesystem::path& temporary,
                                      const ContentWriter& write_content, mode_t new_mode = 0644);
std::expected<void, int> replace_file(const std::filesystem::path& destination, const std::filesystem::path& temporary,
                                      std::string_view content, mode_t new_mode = 0644);

}  // namespace vorn
