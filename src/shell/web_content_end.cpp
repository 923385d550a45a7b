// The windows' web content at the application's end. What a page stores (its local storage, where
// it keeps what the person typed) is written to disk by WebKit's network process, in batches half
// a second or so after a change, and that process is killed the moment this one ends (its
// parent-death signal), with whatever it had not written. So the views and the web context are
// let go of first: WebKit then tells the network process to end, it writes what it holds and exits
// by itself, and this process waits for that while the process shows signs of life.
#include "shell/shell_impl.hpp"

#include "platform/process_table.hpp"

#include <glib-unix.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace vorn::shell {
namespace {

using Clock = std::chrono::steady_clock;

// Slow is not dead: a network process whose threads still run (a busy machine, a slow disk's
// sync) is waited for; one that showed no sign of life this long is not, nor any past `most`.
constexpr auto stall_bound = std::chrono::seconds(5);
constexpr auto most_bound = std::chrono::seconds(30);
constexpr guint look_interval_ms = 20;

struct StorageProcess {
  pid_t pid = 0;
  int ended = -1;  // its pidfd: readable once it ended
  std::uint64_t activity = 0;
};

// WebKit's network processes that this process started. Only waited for, never signalled.
std::vector<StorageProcess> storage_processes() {
  std::vector<StorageProcess> found;
  const pid_t self = ::getpid();
  for (const ProcessStat& stat : process_table()) {
    if (stat.parent != self || stat.state == 'Z') continue;
    std::error_code unreadable;
    const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(stat.pid) + "/exe", unreadable);
    if (unreadable || program.filename() != "WebKitNetworkProcess") continue;
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, stat.pid, 0));
    if (ended >= 0) found.push_back({stat.pid, ended, process_activity(stat.pid)});
  }
  return found;
}

bool has_ended(const StorageProcess& process) {
  pollfd ended{process.ended, POLLIN, 0};
  return ::poll(&ended, 1, 0) != 0;
}

struct StorageWait {
  std::vector<StorageProcess> processes;
  GMainLoop* loop = nullptr;
  Clock::time_point began = Clock::now();
  Clock::time_point last_sign = began;

  // Whether to look again: some process is still writing, or may be.
  bool look() {
    const auto now = Clock::now();
    std::erase_if(processes, [](const StorageProcess& process) {
      if (!has_ended(process)) return false;
      ::close(process.ended);
      return true;
    });
    for (StorageProcess& process : processes) {
      if (const auto activity = process_activity(process.pid); activity != process.activity) {
        process.activity = activity;
        last_sign = now;
      }
    }
    return !processes.empty() && now - last_sign < stall_bound && now - began < most_bound;
  }

  ~StorageWait() {
    for (const StorageProcess& process : processes) ::close(process.ended);
  }
};

// Nothing of the window hears anything after this: its handlers' data goes with it.
void let_go(Window& window) {
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window.view), &window);
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_signal_handlers_disconnect_by_data(gtk_widget_get_settings(window.window), &window);
  g_signal_handlers_disconnect_by_data(window.window, &window);
  gtk_widget_destroy(window.window);
}

}  // namespace

void Shell::Impl::end_web_content() {
  StorageWait wait{storage_processes()};
  // Destroying a window lets go of its view, and with the last view and the context WebKit ends
  // the page and its network process in order.
  for (const auto& window : std::exchange(windows, {})) let_go(*window);
  if (context) g_object_unref(std::exchange(context, nullptr));
  if (!wait.look()) return;
  const std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
  wait.loop = loop.get();
  // The main loop keeps running meanwhile: WebKit's own side of the ending is served there.
  g_timeout_add(look_interval_ms, +[](gpointer data) -> gboolean {
    auto* waiting = static_cast<StorageWait*>(data);
    if (waiting->look()) return G_SOURCE_CONTINUE;
    g_main_loop_quit(waiting->loop);
    return G_SOURCE_REMOVE;
  }, &wait);
  g_main_loop_run(loop.get());
}

}  // namespace vorn::shell
