// Starts a windowed program on the X display it is given and measures it from outside, the same
// way for the application and for the bare window:
//   - drawn: milliseconds from the start until the screen first shows (almost) the picture it
//     settles on, found by sampling the whole screen while it changes;
//   - then, after a quiet spell, the memory of every process of its session (proportional, PSS;
//     anonymous; private; the web processes' anonymous alone, and the program's own) and its CPU use (percent of one
//     core) over each of the idle windows asked for.
// It prints one JSON object and ends the program's whole session.
//
//   window_probe [--match 0.99] [--quiet 1.5] [--limit 20] [--settle 3] [--idle 5] [--windows 1]
//                [--after 'shell command'] -- program args...
// --after runs once the screen has settled (to move the program to the page to measure), before the
// settle wait.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Picture = std::vector<std::uint32_t>;

constexpr int sample_step = 8;  // every 8th pixel each way is enough to tell screens apart

struct Options {
  double match = 0.99;   // share of samples that must equal the settled picture
  double quiet = 1.5;    // seconds without change that count as settled
  double limit = 20;     // seconds after which sampling stops even if the screen still moves
  double settle = 3;     // seconds to wait after settling before measuring idle use
  double idle = 5;       // length of one idle window
  int windows = 1;       // how many idle windows to measure one after the other
  std::string after;     // a shell command run once the screen has settled
  char** command = nullptr;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Picture capture(Display* display, Window root, int width, int height) {
  Picture out;
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (!image) return out;
  out.reserve(static_cast<std::size_t>((width / sample_step + 1) * (height / sample_step + 1)));
  for (int y = 0; y < height; y += sample_step)
    for (int x = 0; x < width; x += sample_step) out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)));
  XDestroyImage(image);
  return out;
}

double likeness(const Picture& a, const Picture& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  std::size_t same = 0;
  for (std::size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
  return static_cast<double>(same) / static_cast<double>(a.size());
}

struct ProcStat {
  long session = -1;
  unsigned long long ticks = 0;  // user + system
};

std::optional<ProcStat> read_stat(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // The command name may hold spaces: the fields start after its closing parenthesis.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string word; fields >> word;) f.push_back(word);
  if (f.size() < 13) return std::nullopt;
  // Fields from the third: state ppid pgrp session ... utime(14) stime(15).
  ProcStat stat;
  stat.session = std::stol(f[3]);
  stat.ticks = std::stoull(f[11]) + std::stoull(f[12]);
  return stat;
}

std::vector<std::string> session_members(pid_t session) {
  std::vector<std::string> pids;
  DIR* dir = opendir("/proc");
  if (!dir) return pids;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    auto stat = read_stat(entry->d_name);
    if (stat && stat->session == session) pids.emplace_back(entry->d_name);
  }
  closedir(dir);
  return pids;
}

// PSS shares the libraries' pages among every process that maps them, so it moves with whatever
// else runs on the machine; anonymous and private memory are the processes' own, whatever runs.
struct Memory {
  long pss = 0, anonymous = 0, own = 0;  // KiB; own = private clean + private dirty
  long web_anonymous = 0;                // of the web processes alone
  long program_anonymous = 0;            // of the program started, the window's own process
};

Memory memory_of(const std::vector<std::string>& pids, pid_t program) {
  Memory total;
  for (const auto& pid : pids) {
    std::ifstream in("/proc/" + pid + "/smaps_rollup");
    long anonymous = 0;
    for (std::string line; std::getline(in, line);) {
      auto field = [&](const char* name) { return line.rfind(name, 0) == 0 ? std::stol(line.substr(std::strlen(name))) : 0; };
      total.pss += field("Pss:");
      anonymous += field("Anonymous:");
      total.own += field("Private_Clean:") + field("Private_Dirty:");
    }
    total.anonymous += anonymous;
    if (pid == std::to_string(program)) total.program_anonymous = anonymous;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind("WebKitWebProces", 0) == 0) total.web_anonymous += anonymous;
  }
  return total;
}

std::map<std::string, unsigned long long> ticks_of(const std::vector<std::string>& pids) {
  std::map<std::string, unsigned long long> out;
  for (const auto& pid : pids)
    if (auto stat = read_stat(pid)) out[pid] = stat->ticks;
  return out;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--") {
      o.command = argv + i + 1;
      break;
    }
    if (i + 1 >= argc) break;
    if (name == "--after") {
      o.after = argv[++i];
      continue;
    }
    double value = std::atof(argv[++i]);
    if (name == "--match") o.match = value;
    else if (name == "--quiet") o.quiet = value;
    else if (name == "--limit") o.limit = value;
    else if (name == "--settle") o.settle = value;
    else if (name == "--idle") o.idle = value;
    else if (name == "--windows") o.windows = static_cast<int>(value);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  if (!options.command || !options.command[0]) {
    std::fprintf(stderr, "usage: window_probe [options] -- program args...\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "window_probe: no X display\n");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  const Picture blank = capture(display, root, width, height);

  const auto start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    setsid();
    execvp(options.command[0], options.command);
    _exit(127);
  }

  std::vector<std::pair<double, Picture>> shots;
  double last_change = 0;
  while (true) {
    Picture shot = capture(display, root, width, height);
    const double now = seconds_since(start);
    const Picture& before = shots.empty() ? blank : shots.back().second;
    if (likeness(shot, before) < 0.999) last_change = now;
    shots.emplace_back(now, std::move(shot));
    if (last_change > 0 && now - last_change >= options.quiet) break;
    if (now >= options.limit) break;
    if (waitpid(child, nullptr, WNOHANG) == child) {
      std::fprintf(stderr, "window_probe: the program ended early\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Picture& settled = shots.back().second;
  double drawn = -1;
  for (const auto& [at, picture] : shots)
    if (likeness(picture, settled) >= options.match && likeness(picture, blank) < 0.9) {
      drawn = at;
      break;
    }
  const bool still_moving = seconds_since(start) >= options.limit;
  shots.clear();
  if (!options.after.empty() && std::system(options.after.c_str()) != 0)
    std::fprintf(stderr, "window_probe: the command after settling failed\n");

  std::this_thread::sleep_for(std::chrono::duration<double>(options.settle));
  const long clock_ticks = sysconf(_SC_CLK_TCK);
  std::ostringstream pss_list, anon_list, own_list, web_anon_list, program_anon_list, cpu_list;
  for (int window = 0; window < options.windows; ++window) {
    auto members = session_members(child);
    const auto before = ticks_of(members);
    const auto from = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.idle));
    const double spent = seconds_since(from);
    unsigned long long used = 0;
    for (const auto& [pid, ticks] : ticks_of(members)) {
      auto at = before.find(pid);
      if (at != before.end() && ticks >= at->second) used += ticks - at->second;
    }
    const double cpu = 100.0 * static_cast<double>(used) / static_cast<double>(clock_ticks) / spent;
    const Memory memory = memory_of(session_members(child), child);
    const char* comma = window ? "," : "";
    pss_list << comma << memory.pss;
    anon_list << comma << memory.anonymous;
    own_list << comma << memory.own;
    web_anon_list << comma << memory.web_anonymous;
    program_anon_list << comma << memory.program_anonymous;
    cpu_list << (window ? "," : "") << cpu;
  }

  // Every process of its session, also those that left its process group.
  for (const auto& pid : session_members(child)) kill(std::stoi(pid), SIGTERM);
  for (int i = 0; i < 40 && waitpid(child, nullptr, WNOHANG) != child; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const auto& pid : session_members(child)) kill(std::stoi(pid), SIGKILL);
  waitpid(child, nullptr, 0);
  XCloseDisplay(display);

  std::printf("{\"drawn_ms\":%.1f,\"still_moving\":%s,\"pss_kb\":[%s],\"anon_kb\":[%s],\"private_kb\":[%s],"
              "\"web_anon_kb\":[%s],\"ui_anon_kb\":[%s],\"cpu_percent\":[%s]}\n",
              drawn * 1000, still_moving ? "true" : "false", pss_list.str().c_str(), anon_list.str().c_str(),
              own_list.str().c_str(), web_anon_list.str().c_str(), program_anon_list.str().c_str(),
              cpu_list.str().c_str());
  return drawn < 0 ? 1 : 0;
}
