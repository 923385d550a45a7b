/*
 * Reads /proc to tell which processes exist and how they are related, whether a file is open for
 * writing somewhere, and whether a process is getting processor time. process_stat parses the text
 * that read_proc_file returns; process_table applies it to each numeric folder, and own_line
 * climbs with it from this process through its parents. held_open_for_writing asks the kernel
 * first and falls back to the descriptor walk in open_for_writing. Nothing is cached, so an answer
 * is a snapshot, and a process that vanishes between two reads is skipped or ends the walk.
 */
#include "platform/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

namespace vorn {

std::string read_proc_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::optional<ProcessStat> process_stat(pid_t pid) {
  const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  // "pid (name) state ppid pgrp session ...": the name may hold anything, so read after its last ")".
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcessStat stat{.pid = pid};
  if (!(fields >> stat.state >> stat.parent >> stat.group >> stat.session)) return std::nullopt;
  std::string skipped;
  // State, parent, group and session were fields 3 to 6, so the 15 fields from 7 to 21 are passed
  // over to reach the start time, field 22.
  for (int field = 7; field <= 21; ++field)
    if (!(fields >> skipped)) return std::nullopt;
  if (!(fields >> stat.start_time)) return std::nullopt;
  return stat;
}

std::vector<ProcessStat> process_table() {
  std::vector<ProcessStat> table;
  std::error_code error;
  // A listing error ends the loop without a report: the caller gets the entries gathered so far.
  for (std::filesystem::directory_iterator it("/proc", error); !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    // Only names that are numbers to their last character are processes: "self" stops strtol at
    // its first letter, so `end` does not point at the terminator.
    if (name.empty() || *end != '\0' || pid <= 0) continue;
    if (auto stat = process_stat(static_cast<pid_t>(pid))) table.push_back(*stat);
  }
  return table;
}

namespace {

// Whether the descriptor's flags in its fdinfo text ("flags:\t0100001") allow writing.
bool writes(const std::string& fdinfo) {
  const auto at = fdinfo.find("flags:");
  if (at == std::string::npos) return false;
  // The number is octal: "0100001" leaves 1 under O_ACCMODE, which is O_WRONLY, while "0100000"
  // leaves 0, O_RDONLY. O_RDWR counts as writing too.
  const long flags = std::strtol(fdinfo.c_str() + at + 6, nullptr, 8);
  return (flags & O_ACCMODE) != O_RDONLY;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::optional<bool> open_for_writing(dev_t device, ino_t inode, std::size_t most) {
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return std::nullopt;
  std::size_t looked = 0;
  while (const dirent* process = ::readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string base = std::string("/proc/") + process->d_name;
    const int fd_folder = ::open((base + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_folder < 0) continue;  // gone, or another user's
    // On success the stream owns fd_folder and closes it, so it is closed by hand only when
    // fdopendir fails. It stays usable for fstatat while `fds` lives.
    std::unique_ptr<DIR, DirCloser> fds(::fdopendir(fd_folder));
    if (!fds) {
      ::close(fd_folder);
      continue;
    }
    while (const dirent* entry = ::readdir(fds.get())) {
      if (entry->d_name[0] == '.') continue;
      // The count runs across all processes. With `most` at 100 the 101st descriptor gives up, but
      // a writer met before that is still reported.
      if (++looked > most) return std::nullopt;
      struct stat target {};
      // Without AT_SYMLINK_NOFOLLOW this follows the link to the open file itself, which works
      // even after its name was removed.
      if (::fstatat(fd_folder, entry->d_name, &target, 0) != 0) continue;
      if (target.st_dev != device || target.st_ino != inode) continue;
      if (writes(read_proc_file(base + "/fdinfo/" + entry->d_name))) return true;
    }
  }
  return false;
}

std::optional<bool> held_open_for_writing(int fd, std::size_t most) {
  // Should another process open the file for writing in the moment the lease is held, the kernel
  // tells the holder with a signal: one whose default is to be ignored, never SIGIO's (the end).
  if (::fcntl(fd, F_SETSIG, SIGURG) == 0) {
    // The kernel grants a read lease only while nobody has the file open for writing, so getting
    // it is the answer; it is given back at once.
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
      return false;
    }
    // EAGAIN means a conflicting open. Other errors, such as not owning the file, say nothing
    // about writers and lead to the descriptor walk.
    if (errno == EAGAIN) return true;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return open_for_writing(info.st_dev, info.st_ino, most);
}

std::vector<ProcessStat> own_line() {
  std::vector<ProcessStat> line;
  for (auto at = process_stat(::getpid()); at; at = at->parent > 0 ? process_stat(at->parent) : std::nullopt) {
    line.push_back(*at);
    if (line.size() > 4096) break;  // a table that changed under the walk could loop
  }
  return line;
}

bool reaches_own_line(pid_t pid, bool group) {
  if (pid <= 1) return true;
  for (const auto& process : own_line()) {
    // The session is compared even without `group`, so the id of a session leader that is no
    // ancestor, or has already ended, still matches.
    if (process.pid == pid || process.session == pid || (group && process.group == pid)) return true;
  }
  return false;
}

std::uint64_t process_activity(pid_t pid) {
  std::uint64_t activity = 0;
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (std::filesystem::directory_iterator it(tasks, error); !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    // "time on the processor, time waiting to run, times run"
    unsigned long long on_cpu = 0, waited = 0, runs = 0;
    const std::string text = read_proc_file(it->path().string() + "/schedstat");
    // The waiting time is parsed only to reach the third number: "5000 200 7" adds 5007. A thread
    // that ends takes its share with it, so the sum can also fall.
    if (std::sscanf(text.c_str(), "%llu %llu %llu", &on_cpu, &waited, &runs) == 3) activity += on_cpu + runs;
  }
  return activity;
}

}  // namespace vorn
