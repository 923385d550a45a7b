#include "browserhost/chromium_launch.hpp"

#include "browserhost/chromium_args.hpp"
#include "core/ids.hpp"
#include "core/os_error.hpp"
#include "core/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <thread>
#include <unordered_set>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vorn {
namespace {

constexpr const char* started_failed = "Chrome stopped as it started";

std::string folder_error(int error_number) {
  return "couldn't make the browser's folder (" + os_error_text(error_number) + ")";
}

// mkdir with mode 0700, then the mode set again (the umask may have taken bits away).
std::expected<void, int> make_private_folder(const fs::path& path, bool may_exist) {
  if (::mkdir(path.c_str(), 0700) != 0 && !(may_exist && errno == EEXIST)) return std::unexpected(errno);
  if (::chmod(path.c_str(), 0700) != 0) return std::unexpected(errno);
  return {};
}

std::expected<fs::path, std::string> make_profile_folder(const fs::path& cache) {
  std::error_code error;
  fs::create_directories(cache, error);
  if (error) return std::unexpected(folder_error(error.value()));
  const fs::path parent = cache / "mac-browser";
  if (auto made = make_private_folder(parent, true); !made) return std::unexpected(folder_error(made.error()));
  fs::path profile = parent / new_uuid();
  if (auto made = make_private_folder(profile, false); !made) return std::unexpected(folder_error(made.error()));
  return profile;
}

bool write_preferences(const fs::path& profile) {
  if (!is_valid_utf8(profile.string())) return false;
  if (::mkdir((profile / "Downloads").c_str(), 0700) != 0) return false;
  if (::mkdir((profile / "Default").c_str(), 0700) != 0) return false;
  const fs::path file = profile / "Default" / "Preferences";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << chrome_preferences(profile);
    if (!out.flush()) return false;
  }
  return ::chmod(file.c_str(), 0600) == 0;
}

// A copy numbered 10 or more, close-on-exec; the original is closed.
OwnedFd moved_high(OwnedFd low) {
  return OwnedFd(::fcntl(low.get(), F_DUPFD_CLOEXEC, 10));
}

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Whether the browser process itself has ended, asked without reaping it. A failed question
// counts as ended: there is nothing left to wait for.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  int result;
  do result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  while (result != 0 && errno == EINTR);
  return result != 0 || info.si_pid != 0;
}

// A small file of /proc; empty when the process went away meanwhile (streams would throw).
std::string read_proc_file(const fs::path& path) {
  std::string text;
  OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return text;
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(file.get(), chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
  return text;
}

// What one process of /proc says of itself.
struct ProcessFacts {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  bool ours = false;  // runs as our user
};

std::vector<ProcessFacts> live_processes() {
  std::vector<ProcessFacts> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  const uid_t own_user = ::geteuid();
  while (dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    const char* name = entry->d_name;
    const char* name_end = name + std::char_traits<char>::length(name);
    auto [end, error] = std::from_chars(name, name_end, pid);
    if (error != std::errc() || end != name_end) continue;
    const fs::path folder = fs::path("/proc") / name;
    // The group is the fifth field of stat, the second after the command name in parentheses.
    std::string stat = read_proc_file(folder / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0, process_group = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &process_group) != 3) continue;
    // A zombie has ended already and holds nothing; only its parent can take it away, and after
    // the browser's end that parent is the system's reaper, which may be slow.
    if (state == 'Z' || state == 'X') continue;
    struct stat owner {};
    bool ours = ::stat(folder.c_str(), &owner) == 0 && owner.st_uid == own_user;
    found.push_back(ProcessFacts{pid, static_cast<pid_t>(parent), static_cast<pid_t>(process_group), ours});
  }
  ::closedir(proc);
  return found;
}

// The processes of the browser's group and every descendant of its first process: what the
// launch made, which no other program can join by naming anything.
std::vector<pid_t> launched_processes(pid_t group, const std::vector<ProcessFacts>& processes) {
  std::unordered_set<pid_t> members{group};
  for (const auto& process : processes)
    if (process.group == group) members.insert(process.pid);
  // A child may be listed before its parent: repeat until nothing more joins.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& process : processes)
      if (process.ours && !members.contains(process.pid) && members.contains(process.parent))
        grew = members.insert(process.pid).second || grew;
  }
  return std::vector<pid_t>(members.begin(), members.end());
}

// The folder of a process's program; empty when it cannot be read.
fs::path program_folder(pid_t pid) {
  std::error_code error;
  fs::path program = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", error);
  return error ? fs::path() : program.parent_path();
}

// The browser's crash handler starts in a session of its own and is left to the system's reaper,
// so neither group nor parentage finds it: it is the program beside the browser's own that names
// the profile. A program elsewhere that merely names the profile (an editor, say) is not it.
std::vector<pid_t> crash_helpers(const fs::path& browser_folder, const std::string& profile,
                                 const std::vector<ProcessFacts>& processes, const std::vector<pid_t>& launched) {
  std::vector<pid_t> found;
  if (browser_folder.empty()) return found;
  for (const auto& process : processes) {
    if (!process.ours || std::find(launched.begin(), launched.end(), process.pid) != launched.end()) continue;
    const fs::path folder = fs::path("/proc") / std::to_string(process.pid);
    if (read_proc_file(folder / "cmdline").find(profile) == std::string::npos) continue;
    if (program_folder(process.pid) == browser_folder) found.push_back(process.pid);
  }
  return found;
}

// Every live process of this browser apart from its first process, the crash handler included;
// `browser_folder` is where the browser's program was while it ran.
std::vector<pid_t> browser_processes(pid_t group, const std::string& profile, const fs::path& browser_folder) {
  const auto processes = live_processes();
  std::vector<pid_t> found = launched_processes(group, processes);
  std::erase(found, group);
  for (pid_t helper : crash_helpers(browser_folder, profile, processes, found)) found.push_back(helper);
  return found;
}

}  // namespace

EnvPairs chrome_environment(const fs::path& profile, const EnvLookup& lookup) {
  EnvPairs env = {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}, {"HOME", profile.string()}};
  auto copy = [&](const char* name) {
    auto value = lookup(name);
    if (value && is_valid_utf8(*value)) env.emplace_back(name, *value);
    return value.has_value();
  };
  for (const char* name : {"USER", "LOGNAME", "TMPDIR", "LANG", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
    copy(name);
  }
  // The X server's cookie is found through HOME when XAUTHORITY is unset; HOME has moved.
  if (!copy("XAUTHORITY")) {
    if (auto home = lookup("HOME"); home && is_valid_utf8(*home)) {
      fs::path cookie = fs::path(*home) / ".Xauthority";
      std::error_code error;
      if (fs::is_regular_file(cookie, error)) env.emplace_back("XAUTHORITY", cookie.string());
    }
  }
  return env;
}

std::expected<LaunchedChrome, std::string> launch_chrome(const LaunchRequest& request, ChildSlot& slot) {
  std::lock_guard hold(slot.lock);
  if (slot.state == SlotState::closed) return std::unexpected("the browser was closed as it started");

  auto profile = make_profile_folder(request.cache);
  if (!profile) return std::unexpected(profile.error());
  auto fail = [&] {
    wipe_folder(*profile);
    return std::unexpected(started_failed);
  };
  if (!write_preferences(*profile)) return fail();

  // Pipe A carries the browser's answers to us, pipe B our commands to it.
  int a[2], b[2];
  if (::pipe2(a, O_CLOEXEC) != 0) return fail();
  OwnedFd from_chrome(a[0]), a_write(a[1]);
  if (::pipe2(b, O_CLOEXEC) != 0) return fail();
  OwnedFd b_read(b[0]), to_chrome(b[1]);
  OwnedFd child_reads = moved_high(std::move(b_read));
  OwnedFd child_writes = moved_high(std::move(a_write));
  if (!child_reads || !child_writes) return fail();

  ChildCommand command{
      .program = request.executable.string(),
      .args = chrome_args(*profile, request.proxy, request.extra),
      .cwd = fs::path("/"),
      .env = chrome_environment(*profile, process_environment()),
      .pipe_stdin = false,
      .pipe_stdout = false,
      .pipe_stderr = false,
      .own_process_group = true,
      .inherit_environment = false,
      .passed_fds = {child_reads.get(), child_writes.get()},
  };
  auto started = spawn_child(command);
  if (!started) return fail();
  child_reads.reset();
  child_writes.reset();

  auto chrome = std::make_shared<ChromeChild>();
  chrome->profile = *profile;
  chrome->pid = started->pid();
  chrome->process = std::move(*started);
  if (!set_nonblocking(from_chrome.get()) || !set_nonblocking(to_chrome.get())) {
    stop_chrome(*chrome);
    return std::unexpected(started_failed);
  }
  slot.state = SlotState::running;
  slot.chrome = chrome;
  return LaunchedChrome{std::move(chrome), std::move(from_chrome), std::move(to_chrome)};
}

std::vector<pid_t> chrome_processes(pid_t pid) { return launched_processes(pid, live_processes()); }

bool chrome_running(ChromeChild& chrome) {
  std::unique_lock hold(chrome.lock, std::try_to_lock);
  if (!hold || chrome.taken) return false;
  return !has_exited(chrome.pid);
}

bool stop_chrome(ChromeChild& chrome) {
  std::lock_guard hold(chrome.lock);
  if (!chrome.taken) {
    chrome.taken = true;
    const std::string profile = chrome.profile.string();
    // Read while the browser still runs: an ended process names no program.
    const fs::path browser_folder = program_folder(chrome.pid);
    ::kill(-chrome.pid, SIGTERM);
    for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
      if (has_exited(chrome.pid)) break;
      std::this_thread::sleep_for(25ms);
    }
    bool gone = false;
    for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
      ::kill(-chrome.pid, SIGKILL);
      auto others = browser_processes(chrome.pid, profile, browser_folder);
      for (pid_t other : others) ::kill(other, SIGKILL);
      if (has_exited(chrome.pid) && others.empty()) {
        gone = true;
        break;
      }
      std::this_thread::sleep_for(25ms);
    }
    chrome.process.signal(SIGKILL);
    chrome.process.wait();
    chrome.wiped = gone;
  }
  return wipe_folder(chrome.profile) && chrome.wiped;
}

bool wipe_folder(const fs::path& path) {
  for (int attempt = 1; attempt <= 30; ++attempt) {
    std::error_code error;
    fs::remove_all(path, error);
    if (!fs::exists(fs::symlink_status(path, error))) return true;
    if (attempt < 30) std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace vorn
