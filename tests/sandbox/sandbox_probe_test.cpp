// Why no sandbox can be made here: each cause the probe tells apart is made to happen for real
// where this machine allows it (a missing program, a user namespace limit of 0, a seccomp rule that
// refuses user namespaces as a container's does), and read from bubblewrap's words and the kernel's
// settings where it cannot (an AppArmor restriction, Debian's switch).
#include "platform/sandbox.hpp"

#include "platform/child_process.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Every thread of this process, and what it starts, is refused new user namespaces with EPERM, as
// the default seccomp rules of container engines do; clone3, whose flags a rule cannot read, is
// answered "not there" so that the C library falls back to clone.
bool refuse_user_namespaces() {
  sock_filter rules[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_NEWUSER, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(rules)), rules};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

// Run again by the test below inside the setting it made: the probe prints what it found there.
TEST(SandboxProbe, ReportsWhereItRuns) {
  const char* setting = std::getenv("VORN_PROBE_SETTING");
  if (!setting) GTEST_SKIP() << "run inside a setting by TellsWhyUserNamespacesAreRefused";
  if (std::string_view(setting) == "seccomp") {
    ASSERT_TRUE(refuse_user_namespaces());
  }
  const SandboxState state = probe_sandbox(std::string(bwrap_program));
  std::printf("probe: %s\n", std::string(sandbox_problem_name(state.problem)).c_str());
}

// The probe's answer in a setting: this test program run again through `before`.
std::string probe_in(const std::string& setting, std::vector<std::string> before) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  before.insert(before.end(), {self.string(), "--gtest_filter=SandboxProbe.ReportsWhereItRuns"});
  ChildCommand command{.program = before.front(), .args = {before.begin() + 1, before.end()}};
  command.env = {{"VORN_PROBE_SETTING", setting}};
  command.stderr_to_stdout = true;
  auto run = run_captured(std::move(command), std::chrono::minutes(2));
  if (!run) return "not started: " + run.error();
  const auto at = run->out.find("probe: ");
  if (at == std::string::npos) return "no answer: " + run->out;
  return run->out.substr(at + 7, run->out.find('\n', at) - at - 7);
}

TEST(SandboxProbe, TellsWhyUserNamespacesAreRefused) {
  if (!sandbox_available()) GTEST_SKIP() << "bubblewrap cannot make its sandbox here";
  // A user namespace of the test's own, whose limit of further user namespaces is set to 0.
  EXPECT_EQ(probe_in("limit", {"/usr/bin/unshare", "--user", "--map-root-user", "/bin/sh", "-c",
                               "echo 0 > /proc/sys/user/max_user_namespaces && exec \"$0\" \"$@\""}),
            "user_namespaces_limit");
  EXPECT_EQ(probe_in("seccomp", {"/usr/bin/env"}), "namespaces_refused");
  EXPECT_EQ(probe_in("plain", {"/usr/bin/env"}), "none");
}

TEST(SandboxProbe, NamesAMissingProgram) {
  TempDir tmp;
  fs::create_directory(tmp / "bwrap");
  for (const fs::path& program : {tmp / "missing", tmp / "bwrap"}) {
    const SandboxState state = probe_sandbox(program.string());
    EXPECT_EQ(state.problem, SandboxProblem::not_installed) << program;
    EXPECT_EQ(state.detail, "");
  }
}

// The kernel settings this machine does not have, read from a folder laid out as /proc/sys, behind
// a stand-in that fails as bubblewrap does.
TEST(SandboxProbe, NamesTheKernelSettingBehindARefusal) {
  struct Case {
    const char* said;
    std::vector<std::pair<const char*, const char*>> settings;
    SandboxProblem problem;
  };
  const Case cases[] = {
      {"bwrap: setting up uid map: Permission denied",
       {{"kernel/apparmor_restrict_unprivileged_userns", "1"}, {"user/max_user_namespaces", "63000"}},
       SandboxProblem::apparmor_restricted},
      {"bwrap: No permissions to creating new namespace, likely because the kernel does not allow non-privileged "
       "user namespaces.",
       {{"kernel/unprivileged_userns_clone", "0"}},
       SandboxProblem::user_namespaces_off},
      {"bwrap: Creating new namespace failed: nesting depth or /proc/sys/user/max_*_namespaces exceeded (ENOSPC)",
       {{"user/max_user_namespaces", "0"}, {"kernel/unprivileged_userns_clone", "1"}},
       SandboxProblem::user_namespaces_limit},
      {"bwrap: Creating new namespace failed: Operation not permitted", {}, SandboxProblem::namespaces_refused},
      // Not a refusal of namespaces: what bubblewrap said is passed on, whatever the settings.
      {"bwrap: Can't mount proc on /newroot/proc: Device or resource busy",
       {{"kernel/apparmor_restrict_unprivileged_userns", "1"}},
       SandboxProblem::failed},
  };
  for (const Case& given : cases) {
    SCOPED_TRACE(given.said);
    TempDir tmp;
    const fs::path program = tmp / "bwrap";
    write_file(tmp / "said", std::string(given.said) + "\n");
    write_file(program, "#!/bin/sh\ncat \"$(dirname \"$0\")/said\" >&2\nexit 1\n");
    fs::permissions(program, fs::perms::owner_all);
    for (const auto& [name, value] : given.settings) write_file(tmp / "sys" / name, std::string(value) + "\n");
    const SandboxState state = probe_sandbox(program.string(), {}, tmp / "sys");
    EXPECT_EQ(state.problem, given.problem);
    EXPECT_EQ(state.detail, given.said);
  }
}

}  // namespace
}  // namespace vorn
