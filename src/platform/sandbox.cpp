#include "platform/sandbox.hpp"

#include "workspace/child_process.hpp"

#include <sys/stat.h>

namespace vorn {
namespace {

bool probe_bwrap() {
  struct stat info {};
  if (::stat(std::string(bwrap_program).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  ChildCommand command{.program = std::string(bwrap_program),
                       .args = {"--die-with-parent", "--unshare-pid", "--ro-bind", "/", "/", "--dev", "/dev",
                                "--proc", "/proc", "--tmpfs", "/tmp", "--", "/bin/true"}};
  return run_briefly(command, std::chrono::seconds(10)).has_value();
}

}  // namespace

bool sandbox_available() {
  static const bool available = probe_bwrap();
  return available;
}

}  // namespace vorn
