#pragma once
// Looking inside the text files a search's walk met. The reads run on a thread of Files' own that
// the search leaves behind when its time is up: a read that hangs (a stalled network or FUSE
// mount) then holds that thread only, never the search past its bound nor a thread of the
// application's shared pool.
#include "core/owned_fd.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

struct ContentFile {
  std::size_t folder;  // index into the folders handed over with it
  std::string rel;     // below that folder, joined by "/"
};

struct ContentFound {
  std::vector<ContentFile> matches;  // in the order they were handed over
  // Something was not looked at: the time or the allowance ran out, a file was longer than the
  // bytes looked at and did not hold every word before that, or too many earlier reads still hang.
  bool partial = false;
};

// The files whose first `bytes` are UTF-8 text holding every one of the folded words. Files are
// opened below their folder's descriptor without following any link, and without touching their
// access time where the system allows.
ContentFound find_in_contents(std::vector<OwnedFd> folders, std::vector<ContentFile> files, std::vector<std::string> words,
                              std::uint64_t bytes, std::size_t allowance, std::chrono::steady_clock::time_point deadline);

// Whether the file system holding `fd` is reached over a network (NFS, SMB, 9P and the like),
// where one read may take as long as the whole search may.
bool is_network_file_system(int fd);

// Reading threads not yet ended, hung ones included.
std::size_t content_readers_running();
// Tests stall a read with this: it is called on the reading thread before each file is read.
using ContentReadHook = void (*)(const std::string& rel);
void set_content_read_hook(ContentReadHook hook);

}  // namespace vorn
