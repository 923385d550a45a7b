#pragma once
// How a person's file is saved, chosen by what the file is. A new file written beside it and
// renamed over it is what a reader or a crash sees whole (the old text or the new), but it is a
// new file: only where it can be the old one in every respect is that route taken; otherwise the
// file's own bytes are rewritten where they lie, its old bytes kept to put back on failure. Either
// way nothing but the text changes, so the person is never asked.
#include <sys/stat.h>

#include <cstddef>

namespace vorn {

// Why a file is saved in place; `none` when a replacement can be it in every respect.
enum class KeptInPlace {
  none,
  other_names,      // 1. it has other names (hard links), which a new file would part from it
  owner,            // 2. its owner or group is one a new file made here can't be given
  set_id,           // 3. it is set-user-id or set-group-id
  folder,           // 4. its folder doesn't let a new file be made and renamed there
  room,             // 5. its disk has no room for a second copy
  other_writer,     // 6. another process holds it open for writing (or that can't be known)
};

// The file as it was opened read-only and checked (`info` of `file`), its folder (any descriptor,
// O_PATH will do) and the size of the new text.
KeptInPlace why_in_place(int file, const struct stat& info, int folder, std::size_t new_size);

// 7. Learnt by trying: whether a replacement that failed with `error` before its rename (the file
// untouched) is made in place instead, the folder or disk having refused what only a copy needs
// (an attribute or its ACL, the new file, the rename, the room).
bool copy_refusal(int error);

}  // namespace vorn
