#include "platform/sandbox.hpp"

#include "workspace/child_process.hpp"

#include <sys/stat.h>

namespace vorn {
namespace {

bool probe_bwrap() {
  struct stat info {};
  if (::stat(std::string(bwrap_program).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  ChildCommand command{.program = std::string(bwrap_program), .args = bwrap_base_args()};
  command.args.insert(command.args.end(), {"--tmpfs", "/tmp", "--", "/bin/true"});
  return run_briefly(command, std::chrono::seconds(10)).has_value();
}

}  // namespace

std::vector<std::string> bwrap_base_args() {
  return {"--die-with-parent", "--unshare-pid", "--new-session", "--cap-drop", "ALL", "--ro-bind", "/", "/",
          "--dev",             "/dev",          "--proc",        "/proc"};
}

bool sandbox_available() {
  static const bool available = probe_bwrap();
  return available;
}

}  // namespace vorn
