#include "platform/owner_check.hpp"

#include "platform/child_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vorn {

namespace {

// "pid,start-time,uid": the start time keeps a reused pid from being confirmed in our place.
std::optional<std::string> process_subject() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Field 22 (start time) is the 20th after the command name.
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  if (field.empty()) return std::nullopt;
  return std::to_string(::getpid()) + "," + field + "," + std::to_string(::getuid());
}

}  // namespace

OwnerCheck polkit_owner_check() {
  return [](const std::string& reason) {
    auto subject = process_subject();
    if (!subject) return false;
    ChildCommand command;
    command.program = "/usr/bin/pkcheck";
    command.args = {"--action-id", owner_check_action, "--process", *subject, "--allow-user-interaction",
                    "--detail", "reason", reason};
    auto run = run_captured(std::move(command), owner_check_limit);
    return run && !run->timed_out && WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0;
  };
}

}  // namespace vorn
