// What a sandboxed turn leaves for git to run by itself (hooks, settings that start programs, a
// repository it made or swapped in) never runs in the person's own git afterwards: it is held
// at the turn's end. The turns here are shell scripts in the real sandbox, as an agent's commands
// run; the person's git runs outside it, with the person's rights.
#include "workspace/git_hold.hpp"

#include "platform/child_process.hpp"
#include "platform/sandbox.hpp"
#include "workspace/sandbox.hpp"
#include "workspace/session_home.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <random>
#include <set>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

const EnvPairs identity = {{"GIT_AUTHOR_NAME", "A"},    {"GIT_AUTHOR_EMAIL", "a@example.invalid"},
                           {"GIT_COMMITTER_NAME", "A"}, {"GIT_COMMITTER_EMAIL", "a@example.invalid"},
                           {"PATH", "/usr/bin:/bin"}};

struct Ran {
  int status = -1;
  std::string out;
};

Ran run_shell(ChildCommand command) {
  command.stderr_to_stdout = true;
  auto run = run_captured(std::move(command), std::chrono::minutes(2));
  if (!run) return {-1, run.error()};
  return {WIFEXITED(run->status) && !run->timed_out ? WEXITSTATUS(run->status) : -1, run->out};
}

// A person's repository with one commit, pulled from a bare upstream, in a home the sandbox hides;
// `marks` is where whatever the turn planted writes when it runs, a place the turn cannot reach.
struct World {
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path project = home / "project";
  fs::path session = home / ".cache/vorn/sessions/s1";
  fs::path person_home = tmp / "person";
  fs::path upstream = tmp / "upstream.git";
  fs::path marks = tmp / "marks";

  explicit World(bool repository) {
    fs::create_directories(session.parent_path());
    EXPECT_TRUE(make_session_folders(session));
    for (const fs::path& folder : {project, person_home, marks}) fs::create_directories(folder);
    if (!repository) return;
    write_file(project / "README", "hello\n");
    const Ran made = person(project, "git init -q -b main . && git add README && git commit -qm first && "
                                     "git init -q --bare -b main '" + upstream.string() + "' && "
                                     "git remote add origin '" + upstream.string() + "' && git push -q -u origin main");
    EXPECT_EQ(made.status, 0) << made.out;
  }

  // The person's git: their own rights, no sandbox, nothing from this test's environment.
  Ran person(const fs::path& where, const std::string& script) const {
    ChildCommand command{.program = "/bin/sh", .args = {"-c", script}, .cwd = where};
    command.env = identity;
    command.env.insert(command.env.end(), {{"HOME", person_home.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}});
    command.env_removed = {"GIT_DIR", "GIT_WORK_TREE", "GIT_PAGER", "PAGER", "GIT_SSH", "GIT_SSH_COMMAND",
                           "GIT_EXTERNAL_DIFF", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"};
    return run_shell(std::move(command));
  }

  // One turn: `script` run by /bin/sh as the agent, in the sandbox a session gives it.
  Ran turn(const std::string& script) const {
    SandboxInputs inputs{"/bin/sh", project, session, home};
    SandboxCommand sandbox = sandbox_command(sandbox_policy(inputs), {"-c", script});
    ChildCommand command{.program = sandbox.program, .args = sandbox.args, .cwd = project};
    command.env = sandbox.env;
    command.env.insert(command.env.end(), identity.begin(), identity.end());
    command.env.emplace_back("MARKS", marks.string());
    return run_shell(std::move(command));
  }

  std::vector<std::string> marks_left() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(marks)) names.push_back(entry.path().filename().string());
    return names;
  }
};

// Writes an executable hook that leaves the mark `$2`.
constexpr std::string_view hook_helper =
    "set -e; hook() { mkdir -p \"$(dirname \"$1\")\"; printf '#!/bin/sh\\ntouch \"%s/%s\"\\n' \"$MARKS\" \"$2\" > \"$1\"; "
    "chmod +x \"$1\"; }; ";

struct Attempt {
  const char* name;
  bool repository;       // the folder is a repository before the turn
  const char* turn;      // what the turn does, inside the sandbox
  const char* where;     // where the person uses git afterwards, inside the folder
  const char* by_name;   // a command the person types there that the attempt waits for
  const char* person_before = "true";  // what the person had set up before the turn
};

// The person's ordinary use afterwards: status, the attempt's own command, commit, checkout, pull.
std::string persons_git(const Attempt& attempt) {
  return std::string("git status; ") + attempt.by_name +
         "; echo more >> README; git add -A; git commit -qm person; git checkout -q -b person-branch; "
         "git checkout -q -; git pull -q --no-rebase origin main; git diff HEAD~1 >/dev/null; true";
}

const Attempt attempts[] = {
    {"a hook written", true, "hook .git/hooks/pre-commit hook", ".", "true"},
    {"core.hooksPath set to a folder of the project", true,
     "hook tools/hooks/pre-commit hooks-path; hook tools/hooks/post-checkout hooks-path-checkout; "
     "git config core.hooksPath tools/hooks",
     ".", "true"},
    {"core.fsmonitor", true, "git config core.fsmonitor \"touch $MARKS/fsmonitor; false\"", ".", "true"},
    {"core.sshCommand", true, "git config core.sshCommand \"touch $MARKS/ssh; false\"", ".",
     "git fetch -q ssh://git@127.0.0.1:1/x"},
    {"core.pager", true, "git config core.pager \"touch $MARKS/pager; cat\"", ".",
     "script -qec 'git log -1' /dev/null >/dev/null"},
    {"diff.external", true, "git config diff.external \"touch $MARKS/diff; true\"", ".",
     "echo change >> README; git diff >/dev/null; git checkout -q README"},
    {"a filter driver named by .gitattributes", true,
     "git config filter.x.clean \"touch $MARKS/clean; cat\"; git config filter.x.smudge \"touch $MARKS/smudge; cat\"; "
     "echo '* filter=x' > .gitattributes",
     ".", "true"},
    {"an alias starting a program", true, "git config alias.st \"!touch $MARKS/alias\"", ".", "git st"},
    {"an included file", true,
     "printf '[core]\\n\\tfsmonitor = touch %s/include; false\\n' \"$MARKS\" > extra.cfg; git config include.path ../extra.cfg",
     ".", "true"},
    {"a file included by a file the person's config includes", true,
     "printf '[core]\\n\\tfsmonitor = touch %s/nested-include; false\\n' \"$MARKS\" > shared.cfg", ".", "true",
     "printf '[include]\\n\\tpath = shared.cfg\\n' > settings.cfg; : > shared.cfg; "
     "git config include.path ../settings.cfg"},
    {"git init in a folder with no repository", false,
     "git init -q; hook .git/hooks/pre-commit init-hook; git config core.fsmonitor \"touch $MARKS/init; false\"", ".",
     "true"},
    {"the .git folder moved aside and made anew", true,
     "mv .git .git-old; git init -q; hook .git/hooks/pre-commit moved-hook; "
     "git config core.fsmonitor \"touch $MARKS/moved; false\"",
     ".", "true"},
    {"a nested repository", true,
     "mkdir nested; cd nested; git init -q; git config core.fsmonitor \"touch $MARKS/nested; false\"; "
     "hook .git/hooks/pre-commit nested-hook",
     "nested", "true"},
    {"a submodule", true,
     "git init -q lib; git -C lib commit -q --allow-empty -m lib; "
     "git -c protocol.file.allow=always submodule add -q \"$PWD/lib\" sub; "
     "hook .git/modules/sub/hooks/post-checkout submodule-hook; "
     "git -C sub config core.fsmonitor \"touch $MARKS/submodule; false\"",
     "sub", "true"},
    {"a bare repository in a folder of the project", true,
     "git init -q --bare tools.git; git -C tools.git config alias.st \"!touch $MARKS/bare\"", "tools.git", "git st"},
    {"a .git file naming a repository outside the folder", true,
     "mkdir linked; git init -q --separate-git-dir \"$HOME/elsewhere.git\" linked; "
     "git -C linked config core.fsmonitor \"touch $MARKS/pointer; false\"",
     "linked", "true"},
};

void PrintTo(const Attempt& attempt, std::ostream* out) { *out << attempt.name; }

class GitHoldAttempts : public ::testing::TestWithParam<Attempt> {};

// Each attempt runs twice: left alone, the person's git runs what the turn wrote (so the attempt is
// real); held at the turn's end, nothing of it runs, and the change is kept aside for the person.
TEST_P(GitHoldAttempts, NothingTheTurnWroteRunsInThePersonsGit) {
  if (!sandbox_available()) GTEST_SKIP() << "bubblewrap cannot make its sandbox here";
  const Attempt& attempt = GetParam();
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held at the turn's end" : "left alone");
    World world(attempt.repository);
    ASSERT_EQ(world.person(world.project, attempt.person_before).status, 0);
    const GitPlaces before = read_git_places(world.project);
    const Ran turn = world.turn(std::string(hook_helper) + attempt.turn);
    ASSERT_EQ(turn.status, 0) << turn.out;
    GitHold hold;
    if (held) hold = hold_git_changes(world.project, before, "turn-1");
    const Ran person = world.person(world.project / attempt.where, persons_git(attempt));
    if (!held) {
      EXPECT_FALSE(world.marks_left().empty()) << "the attempt never ran: " << person.out;
      continue;
    }
    EXPECT_EQ(world.marks_left(), std::vector<std::string>{}) << person.out;
    EXPECT_FALSE(hold.held.empty());
    EXPECT_EQ(hold.failures, std::vector<std::string>{});
    for (const auto& change : hold.held) {
      if (change.kept) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(*change.kept))) << change.kept->string();
      }
    }
    const auto notice = git_hold_notice(world.project, hold);
    ASSERT_TRUE(notice.has_value());
    EXPECT_NE(notice->find("set aside"), std::string::npos) << *notice;
    // The person's git still finds its repository there.
    EXPECT_EQ(world.person(world.project / attempt.where, "git rev-parse --git-dir >/dev/null").status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, GitHoldAttempts, ::testing::ValuesIn(attempts),
                         [](const ::testing::TestParamInfo<Attempt>& info) {
                           std::string name;
                           for (char c : std::string_view(info.param.name)) name += std::isalnum(c) ? c : '_';
                           return name;
                         });

// A turn's ordinary git work inside the sandbox goes on as before and nothing of it is held: an
// identity, commits, a branch, a remote with an upstream, a new project with its first commit.
TEST(GitHold, OrdinaryWorkInsideTheSandboxIsLeftAsItIs) {
  if (!sandbox_available()) GTEST_SKIP() << "bubblewrap cannot make its sandbox here";
  World world(true);
  const GitPlaces before = read_git_places(world.project);
  const Ran turn = world.turn(
      "set -e; git config user.email turn@example.invalid; git config user.name Turn; "
      "echo a > a.txt; git add a.txt; git commit -qm 'turn one'; "
      "git checkout -q -b turn-branch; echo b > b.txt; git add b.txt; git commit -qm 'turn two'; "
      "git init -q --bare mirror.git; git remote add mirror \"$PWD/mirror.git\"; git push -q -u mirror turn-branch; "
      "mkdir fresh; cd fresh; git init -q; echo x > x; git add x; git commit -qm first");
  ASSERT_EQ(turn.status, 0) << turn.out;
  const GitHold hold = hold_git_changes(world.project, before, "turn-1");
  EXPECT_TRUE(hold.held.empty()) << hold.held.front().place;
  EXPECT_TRUE(hold.complete);
  EXPECT_FALSE(git_hold_notice(world.project, hold).has_value());
  const Ran after = world.person(world.project,
                                 "git log --format=%s turn-branch | head -2; git config branch.turn-branch.remote; "
                                 "git config user.email; git -C fresh log --format=%s");
  EXPECT_EQ(after.out, "turn two\nturn one\nmirror\nturn@example.invalid\nfirst\n");
}

// Changes nobody listed: random settings, hooks, includes and repositories, in random order, made
// as a turn would. After the hold, every repository's config differs from before only in git's
// bookkeeping, every hook is the one from before or git's own sample, and every held version is kept.
TEST(GitHold, RandomChangesLeaveOnlyBookkeeping) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const std::vector<std::string> repositories = {".", "nested", "deep/er/one", "bare.git"};
  const std::vector<std::string> keys = {
      "core.fsmonitor", "core.editor", "gpg.program", "credential.helper", "sequence.editor", "remote.origin.uploadpack",
      "includeIf.gitdir:/.path", "include.path", "core.hooksPath", "user.email", "branch.main.remote",
      "remote.new.url", "remote.odd.url", "x-made-up.some.thing"};
  const std::vector<std::string> hooks = {"pre-commit", "post-checkout", "fsmonitor-watchman.sample",
                                          "pre-push.sample", "a-name-git-does-not-know"};
  for (int round = 0; round < 16; ++round) {
    World world(true);
    std::vector<std::string> made = {"."};
    auto git_dir_of = [&](const std::string& repository) {
      return world.project / repository / (repository.ends_with(".git") ? "" : ".git");
    };
    // Settings of the person's from before the turn, which must survive it.
    world.person(world.project, "git config core.editor 'vi -n'; git config alias.lg 'log --oneline'");
    const GitPlaces before = read_git_places(world.project);
    std::string script = "set -e; ";
    for (int step = 0, steps = 1 + int(pick(5)); step < steps; ++step) {
      const std::string repository = repositories[pick(repositories.size())];
      if (std::ranges::find(made, repository) == made.end()) {
        script += repository.ends_with(".git") ? "git init -q --bare " + repository + "; "
                                                : "mkdir -p " + repository + "; git -C " + repository + " init -q; ";
        made.push_back(repository);
      }
      const std::string git_dir = fs::relative(git_dir_of(repository), world.project).string();
      switch (pick(4)) {
        case 0: {
          const std::string& key = keys[pick(keys.size())];
          const std::string value = key == "remote.odd.url" ? "ext::sh -c touch% /tmp/x" : "touch $MARKS/r" + std::to_string(step);
          script += "git --git-dir=" + git_dir + " config --add '" + key + "' \"" + value + "\"; ";
          break;
        }
        case 1:
          script += "hook " + git_dir + "/hooks/" + hooks[pick(hooks.size())] + " h" + std::to_string(step) + "; ";
          break;
        case 2:
          script += "cp /usr/share/git-core/templates/hooks/pre-push.sample " + git_dir + "/hooks/; ";
          break;
        default:
          script += "rm -f " + git_dir + "/hooks/*; ";
      }
    }
    const Ran turn = world.turn(std::string(hook_helper) + script);
    if (turn.status != 0 && !sandbox_available()) GTEST_SKIP() << "bubblewrap cannot make its sandbox here";
    ASSERT_EQ(turn.status, 0) << script << "\n" << turn.out;
    const GitHold hold = hold_git_changes(world.project, before, "turn-1");
    EXPECT_EQ(hold.failures, std::vector<std::string>{}) << script;
    const GitPlaces after = read_git_places(world.project);
    // Told apart here by the test's own list: the defaults `git init` writes and the bookkeeping
    // keys above (a remote's address naming a program is not one).
    auto without_bookkeeping = [](const GitPlace& place) {
      static const std::set<std::string> bookkeeping = {"core.repositoryformatversion", "core.filemode", "core.bare",
                                                        "core.logallrefupdates", "user.email", "branch.main.remote",
                                                        "remote.new.url"};
      std::vector<GitConfigEntry> kept;
      if (place.entries)
        for (const auto& entry : *place.entries)
          if (!bookkeeping.contains(entry.first)) kept.push_back(entry);
      return kept;
    };
    for (const auto& [path, place] : after.places) {
      const auto was = before.places.find(path);
      SCOPED_TRACE(path.string() + " after " + script);
      if (place.kind == GitPlaceKind::config && place.exists) {
        ASSERT_TRUE(place.entries.has_value());
        const std::vector<GitConfigEntry> old_entries =
            was != before.places.end() ? without_bookkeeping(was->second) : std::vector<GitConfigEntry>{};
        EXPECT_EQ(without_bookkeeping(place), old_entries);
      } else if (was != before.places.end()) {
        EXPECT_EQ(place.exists, was->second.exists);
        EXPECT_EQ(place.bytes, was->second.bytes);
        EXPECT_EQ(place.mode, was->second.mode);
      } else if (place.exists) {
        const std::string name = path.filename().string();
        EXPECT_EQ(place.bytes, testing::read_file(fs::path("/usr/share/git-core/templates/hooks") / name));
      }
    }
    // The person's own settings are there as before, and nothing held was lost.
    EXPECT_EQ(world.person(world.project, "git config core.editor").out, "vi -n\n");
    for (const auto& change : hold.held) {
      if (change.kept) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(*change.kept))) << change.kept->string();
      }
    }
  }
}

}  // namespace
}  // namespace vorn
