#include "workspace/login_path.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <sys/stat.h>

namespace vorn {
namespace {

using testing::fixture;
using testing::TempDir;

std::string shell_fixture(const char* name) { return fixture(std::string("sandbox/shells/") + name).string(); }

TEST(LoginPath, MergesShellProcessHomeAndFixedFoldersKeepingFirstAbsoluteOccurrences) {
  const std::string path = compute_login_path({.shell = shell_fixture("printing_shell"),
                                               .path = "/proc/one:.:/shell/second::bin:/proc/two",
                                               .home = "/home/u"});
  EXPECT_EQ(path,
            "/shell/first:/usr/bin:/shell/second:/proc/one:/proc/two:"
            "/home/u/.local/bin:/home/u/.opencode/bin:/home/u/.claude/local:/home/u/.npm-global/bin:"
            "/home/u/.bun/bin:/home/u/.volta/bin:/home/u/.cargo/bin:/home/u/bin:"
            "/opt/homebrew/bin:/usr/local/bin:/bin");
}

TEST(LoginPath, WithoutHomeOrProcessPathOnlyTheShellAndFixedFolders) {
  const std::string path = compute_login_path({.shell = shell_fixture("printing_shell")});
  EXPECT_EQ(path, "/shell/first:/usr/bin:/shell/second:/opt/homebrew/bin:/usr/local/bin:/bin");
}

TEST(LoginPath, HangingShellIsGivenUpOnAndTheRestIsUsed) {
  const std::string path = compute_login_path({.shell = shell_fixture("hanging_shell"), .path = "/proc/one"});
  EXPECT_EQ(path, "/proc/one:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
}

TEST(LoginPath, ShellChoice) {
  EXPECT_EQ(login_shell(std::string("/usr/bin/fish")), "/usr/bin/fish");
  // A relative name or no SHELL falls back to the account's own shell.
  const std::string account_shell = login_shell(std::nullopt);
  EXPECT_TRUE(account_shell.starts_with('/'));
  EXPECT_EQ(login_shell(std::string("bash")), account_shell);
}

TEST(LoginPath, ConcurrentReadersShareOneValue) {
  std::vector<std::future<const std::string*>> readers;
  for (int i = 0; i < 4; ++i) readers.push_back(std::async(std::launch::async, [] { return &login_path(); }));
  start_login_path();
  const std::string* first = readers[0].get();
  for (std::size_t i = 1; i < readers.size(); ++i) EXPECT_EQ(readers[i].get(), first);
  EXPECT_NE(first->find("/usr/bin"), std::string::npos);
}

TEST(FindAgentExecutable, SkipsFoldersAndFilesWithoutExecuteBits) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a" / "codex");  // a folder named like the agent
  testing::write_file(dir / "b" / "codex", "#!/bin/sh\n");
  ::chmod((dir / "b" / "codex").c_str(), 0644);
  testing::write_file(dir / "c" / "codex", "#!/bin/sh\n");
  ::chmod((dir / "c" / "codex").c_str(), 0601);  // an execute bit for others only still counts
  std::filesystem::create_directories(dir / "e");
  std::filesystem::create_symlink(dir / "c" / "codex", dir / "e" / "codex");  // links are followed

  const std::string search = (dir / "a").string() + "::" + (dir / "b").string() + ":" + (dir / "e").string();
  EXPECT_EQ(find_agent_executable(Agent::codex, search), dir / "e" / "codex");
  EXPECT_EQ(find_agent_executable(Agent::claude, search), std::nullopt);
  EXPECT_EQ(find_agent_executable(Agent::codex, ""), std::nullopt);
}

}  // namespace
}  // namespace vorn
