/*
 * Builds one colon-separated list of absolute folders, in order of preference: what the login
 * shell reports, then this process's own PATH, then install folders under the home folder, then
 * fixed system ones. The list is computed once and shared through a static, so an early background
 * start only brings that moment forward. The look-ups walk whatever list they are given from front
 * to back, so the order of merging decides which of two equally named programs is found.
 */
#include "workspace/login_path.hpp"

#include "ground/paths.hpp"
#include "platform/child_process.hpp"
#include "core/utf8.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {
namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Appends the entries not yet in the list, so a folder keeps the rank of its first mention:
// "/b::bin:/a" added to a list holding "/a" appends only "/b".
void add_entries(std::vector<std::string>& list, std::string_view joined) {
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find(':', start);
    if (end == std::string_view::npos) end = joined.size();
    std::string entry(joined.substr(start, end - start));
    if (!entry.empty() && entry.front() == '/' && std::ranges::find(list, entry) == list.end()) list.push_back(entry);
    start = end + 1;
  }
}

}  // namespace

std::string login_shell(const std::optional<std::string>& shell_variable) {
  if (shell_variable && shell_variable->starts_with('/')) return *shell_variable;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // The found strings point into the local buffer, so the shell is copied out on return. An
  // account entry too large for the buffer makes the call fail and leads to /bin/sh.
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_shell &&
      found->pw_shell[0] == '/') {
    return found->pw_shell;
  }
  return "/bin/sh";
}

LoginPathInputs login_path_inputs_from_environment() {
  return {env_text("SHELL"), env_text("PATH"), home_folder()};
}

std::string compute_login_path(const LoginPathInputs& inputs) {
  ChildCommand command;
  command.program = login_shell(inputs.shell);
  command.args = {"-lc", "printf '%s' \"$PATH\""};
  // A shell that gives no result counts as empty text, and the merge goes on with the other
  // sources.
  const std::string shell_output = run_briefly(command, std::chrono::seconds(4)).value_or("");
  const std::string_view shell_path = trim_unicode_space(shell_output);

  std::vector<std::string> list;
  add_entries(list, shell_path);
  // A PATH that is not valid UTF-8 is left out whole, not entry by entry.
  if (inputs.path && is_valid_utf8(*inputs.path)) add_entries(list, *inputs.path);
  if (inputs.home) {
    for (const char* folder : {".local/bin", ".opencode/bin", ".claude/local", ".npm-global/bin", ".bun/bin",
                               ".volta/bin", ".cargo/bin", "bin"}) {
      add_entries(list, (*inputs.home / folder).string());
    }
  }
  add_entries(list, "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");

  std::string joined;
  for (const auto& entry : list) {
    if (!joined.empty()) joined += ':';
    joined += entry;
  }
  return joined;
}

const std::string& login_path() {
  static std::once_flag once;
  static std::string value;
  std::call_once(once, [] { value = compute_login_path(login_path_inputs_from_environment()); });
  return value;
}

void start_login_path() {
  // Nobody joins this thread; a caller that needs the value sooner waits inside call_once.
  std::thread([] { login_path(); }).detach();
}

std::optional<std::filesystem::path> find_executable(std::string_view name, const std::string& search_path) {
  std::string_view rest = search_path;
  while (true) {
    const std::size_t end = rest.find(':');
    const std::string_view entry = rest.substr(0, end);
    if (!entry.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(entry) / name;
      struct stat info {};
      // Any one of the owner, group or other execute bits is enough, so a match does not prove
      // that this user may run the file.
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0) {
        return candidate;
      }
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

std::optional<std::filesystem::path> find_agent_executable(Agent agent, const std::string& search_path) {
  return find_executable(agent_name(agent), search_path);
}

}  // namespace vorn
