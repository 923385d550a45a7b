#pragma once
// Looking inside the text files a search's walk met, one file at a time on the walk's own worker
// (left behind when a read hangs on a stalled network or FUSE mount, and counted against that
// mount only).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

enum class Inside : std::uint8_t {
  no,
  yes,
  cut,  // longer than the bytes looked at, without every word before that, or stopped early
};

// Kept from file to file, so that the buffers are not made again for each.
struct ContentBuffers {
  std::string read;
  std::string folded;
};

// Whether the first `bytes` of the file `rel` below the folder open at `folder` are UTF-8 text
// holding every one of the folded words. The file is opened without following any link, and
// without touching its access time where the system allows. `stop` is asked between reads: a
// file on a disk that trickles would keep the look, and its mount's place, for hours.
Inside look_inside(int folder, const std::string& rel, const std::vector<std::string>& words, std::uint64_t bytes,
                   ContentBuffers& buffers, const std::function<bool()>& stop);

// Whether the file system holding `fd` is reached over a network (NFS, SMB, 9P and the like),
// where one read may take as long as the whole search may.
bool is_network_file_system(int fd);

// Tests stall a read with this: it is called on the reading thread before each file is read.
using ContentReadHook = void (*)(const std::string& rel);
void set_content_read_hook(ContentReadHook hook);

}  // namespace vorn
