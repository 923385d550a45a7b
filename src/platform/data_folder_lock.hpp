#pragma once
// Which of the instances that share one data folder (a second login of the same person, a driven
// instance beside a person's) may clear what a gone instance left in it. Every instance holds a
// shared lock on a file there for its whole life; a start that gets the lock exclusively is alone
// and may clear, then shares it like the others. A start beside a live instance leaves its work
// alone. The lock is the outside world (any process of the person's may hold it, and the folder
// may lie on a mount that hangs), so it is taken on a worker and waited for only within a bound.
#include <filesystem>

namespace vorn {

inline constexpr const char* data_folder_lock_name = "instance.lock";
// Whether this instance is the only one using `data_dir`: it then holds the lock exclusively
// until `share_data_folder`. False beside a live instance, and whenever that cannot be told (the
// lock file cannot be made, is no regular file, or the folder stops answering as any waited-for
// folder is judged, by `folder_answer_bound`); the shared lock is then taken as soon as the owner
// lets it go.
bool claim_data_folder(const std::filesystem::path& data_dir);

// After what a gone instance left is cleared: later starts may now begin beside this one.
void share_data_folder();

}  // namespace vorn
