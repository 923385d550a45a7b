/*
 * Starts one turn of an agent in a folder: it claims a session in the registry, prepares the files
 * the turn needs, builds the command, spawns it and hands the child to the session runner. The
 * claim is the `stop` notifier stored in the live session; until the runner takes over, an early
 * end has to give it back through `refuse` or `release_session`. The turn's mark ties the child's
 * environment, the keeper's arguments and the record folder together, and the record is made
 * before the spawn so that a later start can end what a killed instance left. Failures before the
 * first event are returned as a sentence; a failed spawn is told as events instead, and the
 * session id is still answered.
 */
#include "workspace/turn_start.hpp"

#include "core/encoding.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "ground/app_state.hpp"
#include "platform/folder_waits.hpp"
#include "workspace/claude_sessions.hpp"
#include "workspace/sandbox.hpp"
#include "workspace/script_interpreter.hpp"
#include "workspace/session.hpp"
#include "workspace/session_runner.hpp"
#include "workspace/tool_rules.hpp"
#include "workspace/turn_end.hpp"
#include "workspace/turn_processes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace session_event;

// How many entries of Codex's conversation folder are looked at for one conversation.
constexpr std::size_t codex_walk_limit = 50000;

// Where Codex keeps its conversations outside the sandbox.
std::optional<fs::path> codex_home_folder(const EnvLookup& env) {
  // An empty variable counts as unset, so `CODEX_HOME=""` with `HOME=/home/a` gives
  // `/home/a/.codex`. With neither set there is no answer, and start_session then leaves the
  // resume id as it is.
  if (auto home = env("CODEX_HOME"); home && !home->empty()) return fs::path(*home);
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".codex";
  return std::nullopt;
}

// How much of a rollout is read for the person's first message, which Codex writes right after its
// metadata and the turn's context.
constexpr std::size_t rollout_read_limit = 16 * 1024 * 1024;

// Whether Codex recorded a message of the person's in the rollout. A turn stopped at once leaves a
// rollout with its metadata and the task's start but no message (or its first line cut off, which
// Codex refuses to resume): resuming it would carry neither that prompt nor the instructions, which
// only a new conversation gets.
bool rollout_holds_person_message(const fs::path& rollout) {
  // A rollout that can't be opened fails the first getline and answers false, which makes the turn
  // start a new conversation instead of resuming.
  std::ifstream in(rollout, std::ios::binary);
  std::size_t read = 0;
  // The limit is tested before a line is read, so a line that begins below it is still read whole,
  // however long it is.
  for (std::string line; read < rollout_read_limit && std::getline(in, line);) {
    // The 1 stands for the newline that getline drops.
    read += line.size() + 1;
    // Only whole lines count. Codex notes the message as an event of its own, or, in later
    // versions, as a completed item of the kind UserMessage.
    if (in.eof() || (line.find("\"user_message\"") == std::string::npos && line.find("\"UserMessage\"") == std::string::npos))
      continue;
    // The text search above is just a cheap filter: the same words could stand inside some other
    // string of the line, so the parsed structure decides.
    auto parsed = parse_json_strict(line);
    if (!parsed || !parsed->is_object() || parsed->value("type", "") != "event_msg") continue;
    const Json payload = parsed->value("payload", Json::object());
    if (!payload.is_object()) continue;
    const std::string kind = payload.value("type", "");
    const Json item = payload.value("item", Json::object());
    // A line
    // `{"type":"event_msg","payload":{"type":"item_completed","item":{"type":"UserMessage"}}}`
    // counts, and so does a payload whose own type is `user_message`, with no item at all.
    if (kind == "user_message" || (kind == "item_completed" && item.is_object() && item.value("type", "") == "UserMessage"))
      return true;
  }
  return false;
}

// Codex stores a conversation as sessions/<date folders>/rollout-<time>-<id>.jsonl.
bool codex_conversation_stored(const fs::path& codex_home, const std::string& id) {
  // The leading dash makes the id match from the start of a dash-separated part: id `b2` matches
  // `rollout-x-b2.jsonl` but not `rollout-x-ab2.jsonl`.
  const std::string ending = "-" + id + ".jsonl";
  std::error_code error;
  // A missing `sessions` folder sets `error`, so the loop below doesn't run and the conversation
  // counts as not stored.
  fs::recursive_directory_iterator walk(codex_home / "sessions", fs::directory_options::skip_permission_denied, error);
  std::size_t seen = 0;
  // `seen` counts folders as well as files. A conversation not reached within the limit is
  // answered as not stored, the same as one that isn't there.
  for (; !error && walk != fs::recursive_directory_iterator() && seen < codex_walk_limit; walk.increment(error), ++seen) {
    const std::string name = walk->path().filename().string();
    // The first file with a matching name settles the answer; no later one is looked at if it
    // holds no message.
    if (name.starts_with("rollout-") && name.ends_with(ending) && walk->is_regular_file(error))
      return rollout_holds_person_message(walk->path());
  }
  return false;
}

// Paths compared by their components, so a trailing "/" makes no difference.
bool same_folder(const fs::path& a, const fs::path& b) {
  // Iterating `/a/b/` gives `/`, `a`, `b` and an empty last part; dropping the empty one makes it
  // equal to `/a/b`. The comparison is on the text alone: links and `..` are not resolved, so two
  // spellings of one folder through a link differ.
  auto parts = [](const fs::path& path) {
    std::vector<fs::path> out;
    for (const auto& part : path)
      if (!part.empty()) out.push_back(part);
    return out;
  };
  return parts(a) == parts(b);
}

// A real folder (not a link) owned by this user.
bool is_own_folder(const fs::path& path) {
  struct stat info {};
  // lstat looks at the entry itself, so a link fails the folder test even when it points to a
  // folder of this user's.
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// The session's folder and the three below it must all pass. If one is missing, replaced by a link
// or owned by another user, session_dir_for_turn rebuilds the whole folder.
bool sound_session_dir(const fs::path& session) {
  return is_own_folder(session) && is_own_folder(session / "home") && is_own_folder(session / "cache") &&
         is_own_folder(session / "tmp");
}

// Makes `folder` where it is missing and keeps it to this user alone; the failure names it as the
// `name` folder.
std::expected<void, std::string> make_private_folder(const fs::path& folder, std::string_view name) {
  std::error_code error;
  // This also makes missing parents, and succeeds when the folder is already there, so success
  // says nothing about who made it; the checks below do.
  fs::create_directories(folder, error);
  if (error) return std::unexpected(os_error_text(error));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected("the " + std::string(name) + " folder isn't a folder");
  if (info.st_uid != ::geteuid()) return std::unexpected("the " + std::string(name) + " folder belongs to someone else");
  // chmod follows links, so it comes after lstat has shown a real folder of this user's. It runs
  // for an existing folder too, which brings a wider mode back to 0700.
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<SessionDir, std::string> new_session_dir(const fs::path& cache_dir, const std::string& session_id) {
  std::error_code error;
  // Without a cache folder the sessions go below the system's temporary folder.
  const fs::path base = cache_dir.empty() ? fs::temp_directory_path(error) / "vorn-desktop-test-sessions" : cache_dir;
  // The id becomes a path component that remove_all is run on below, so an id holding `/` or `.`
  // is refused before any path is built from it.
  for (char c : session_id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::unexpected("bad session id");
  }
  const fs::path sessions = base / "sessions";
  // Making `sessions` makes `base` on the way, so the chmod of `base` has to follow it.
  if (auto made = make_private_folder(sessions, "sessions"); !made) return std::unexpected(made.error());
  ::chmod(base.c_str(), 0700);
  // Links on the way to the sessions folder are resolved here, so the session's path is built on
  // the real location; if that fails the path is used as it was given.
  fs::path resolved = fs::canonical(sessions, error);
  if (error) resolved = sessions;
  const fs::path session = resolved / session_id;
  // What an earlier folder of the same id held must not reach this session. A failure here is not
  // answered; the result of make_session_folders decides.
  fs::remove_all(session, error);
  if (auto made = make_session_folders(session); !made) {
    // A half-made folder is removed, so a failure leaves no part of a session behind.
    fs::remove_all(session, error);
    return std::unexpected(made.error());
  }
  return make_session_dir(session);
}

// The session's folder for this turn: the one it has when it is still sound, else a new one.
std::expected<SessionDir, std::string> session_dir_for_turn(SessionRegistry& registry, const std::string& session_id,
                                                            const fs::path& cache_dir) {
  // Two kinds of nothing come back: an empty optional means the session isn't registered, while an
  // empty SessionDir inside it means the session has no folder yet.
  std::optional<SessionDir> current = registry.live.with([&](auto& sessions) -> std::optional<SessionDir> {
    auto found = sessions.find(session_id);
    if (found == sessions.end()) return std::nullopt;
    return found->second->session_dir;
  });
  if (!current) return std::unexpected("no such session");
  if (*current && sound_session_dir((*current)->path())) return *current;
  std::expected<SessionDir, std::string> made;
  if (*current) {
    // An unsound folder is rebuilt at its own path and the handle is kept, so the session goes on
    // naming the same place. What the old folder held is lost, stored conversations included.
    const fs::path path = (*current)->path();
    std::error_code ignored;
    fs::remove_all(path, ignored);
    auto remade = make_session_folders(path);
    if (!remade) return std::unexpected(remade.error());
    made = *current;
  } else {
    made = new_session_dir(cache_dir, session_id);
    if (!made) return made;
  }
  // The disk work above ran outside the registry, so the session is looked up again: it may have
  // gone meanwhile, and then the folder is still answered but stored nowhere.
  registry.live.with([&](auto& sessions) {
    if (auto found = sessions.find(session_id); found != sessions.end()) found->second->session_dir = *made;
  });
  return made;
}

// The notice about agent settings the folder carries that the session does not apply.
std::optional<std::string> folder_settings_notice(Agent agent, const fs::path& folder) {
  std::vector<std::string_view> candidates;
  switch (agent) {
    case Agent::claude: candidates = {".claude/settings.json", ".claude/settings.local.json"}; break;
    case Agent::opencode: candidates = {"opencode.json", "opencode.jsonc", ".opencode"}; break;
    case Agent::codex: candidates = {".codex"}; break;
  }
  std::string names;
  for (auto name : candidates) {
    const fs::path path = folder / name;
    std::error_code error;
    // An empty folder holds no settings: a killed agent's own sandbox leaves its mount points so.
    const bool empty_folder = fs::is_directory(path, error) && fs::is_empty(path, error);
    // A plain file named `.codex` counts, an empty folder of that name doesn't. With
    // `opencode.json` present and `.opencode` empty, `names` is just `opencode.json`.
    if (fs::exists(path, error) && !empty_folder) names += (names.empty() ? "" : ", ") + std::string(name);
  }
  if (names.empty()) return std::nullopt;
  // Codex has a wording of its own because its settings may take effect, while the other two are
  // told as not applied.
  if (agent == Agent::codex) {
    return "This folder has its own Codex settings (.codex). Codex may apply them; the sandbox Vorn Desktop starts "
           "it with (workspace-write, or read-only while planning) still holds.";
  }
  const std::string tool = agent == Agent::claude ? "Claude Code" : "OpenCode";
  return "This folder has its own " + tool + " settings (" + names +
         "). Vorn Desktop doesn't apply them: the session keeps to the permissions set here.";
}

// Whole seconds, rounded down: 1999 milliseconds give 1.
std::uint64_t unix_seconds() { return wall_clock_millis() / 1000; }

}  // namespace

// One string made of adjacent literals: a line of the text ends where `\n` is written, not where a
// literal does, so a literal that breaks off mid-sentence must end in a space or two words run
// together.
const std::string_view starter_instructions =
    "You are working in a folder on the person's own computer, through Vorn Desktop. Work only inside this folder.\n"
    "\n"
    "When the folder is empty (or has no project in it yet) and you're asked to build something, make it a Next.js "
    "app that Vorn can host as a static site:\n"
    "- Next.js with the App Router, TypeScript and Tailwind CSS. Scaffold it in this folder without questions, for "
    "example `npx create-next-app@latest . --ts --tailwind --eslint --app --src-dir --import-alias \"@/*\" --use-npm "
    "--yes` (never in a subfolder).\n"
    "- next.config must have `output: 'export'` and `images: { unoptimized: true }`, so `npm run build` writes a "
    "static site to `out/`. Vorn publishes that folder; it has no server.\n"
    "- So: no API routes or route handlers, no server actions, no middleware, no server-side rendering on request (no "
    "cookies(), headers() or dynamic routes without generateStaticParams), no ISR. Keep data on the client (state, "
    "localStorage, or fetch from public APIs in the browser).\n"
    "- Install the dependencies, run `npm run build`, and check it succeeded and that `out/index.html` exists before "
    "you finish. Fix any build or type errors you hit.\n"
    "- Don't start a development server or anything else that keeps running: the turn waits for every command to "
    "end.\n"
    "\n"
    "When the folder already contains a project, keep its stack and its conventions; don't convert it to Next.js.\n"
    "\n"
    "After any change to a project that has a build (a `build` script in package.json), run the build again before "
    "you finish and fix what it reports: Preview and Publish show the built site, so a change that isn't built isn't "
    "seen.\n"
    "\n"
    "If the person only wants to know something, answer it. When you need something from them, ask in your reply.\n"
    "Finish with a short summary, in plain words, of what you made or changed. Don't tell them to run commands or "
    "open a localhost address: they use the Preview and Publish buttons above the conversation.";

// Writes the text to a file of its own, readable by this user alone, and answers its path. On
// success the file stays; start_session carries it in the turn's resources. On a failed write or
// close it is removed, so no cut-off instructions remain.
std::expected<fs::path, std::string> prepare_instructions(const fs::path& base, std::string_view text) {
  const fs::path folder = base / "instructions";
  if (auto made = make_private_folder(folder, "instructions"); !made) return std::unexpected(made.error());
  std::error_code error;
  auto random = random_bytes(12);
  if (!random) return std::unexpected("couldn't read the system's random source");
  // Twelve random bytes give a name of 24 hex digits, so turns running side by side don't share a
  // file.
  const fs::path file = folder / (hex_lower(*random) + ".md");
  // O_EXCL makes an existing entry of that name a failure, so nothing already there is written
  // over.
  const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  for (std::string_view rest = text; !rest.empty();) {
    ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    // A result of 0 is treated as a failure too, since retrying it could loop without end.
    if (wrote <= 0) {
      // errno is kept before close and remove, either of which may change it.
      const int failure = errno;
      ::close(fd);
      fs::remove(file, error);
      return std::unexpected(os_error_text(failure));
    }
    // A write may take less than it was given: of 10 bytes with 4 written, the last 6 go round
    // again.
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // Some file systems report a failed write at close, so the file counts as written once close
  // succeeds.
  if (::close(fd) != 0) {
    const int failure = errno;
    fs::remove(file, error);
    return std::unexpected(os_error_text(failure));
  }
  return file;
}

// Answers the id of the session the turn runs in, which may differ from the one asked for, or a
// sentence saying why nothing was started. Once the first event is emitted the id is answered
// whatever follows.
std::expected<std::string, std::string> start_session(const std::shared_ptr<SessionRegistry>& registry,
                                                      std::shared_ptr<const SessionEventSink> sink, TurnStart start) {
  const StartArgs& args = start.args;
  const std::string name(agent_name(args.agent));
  const std::string prompt(trim_unicode_space(args.prompt));
  if (prompt.empty()) return std::unexpected("say what you'd like done");
  // The prompt and the rules are checked before the session is claimed, so these refusals have
  // nothing to undo.
  for (const auto& rule : args.allow) {
    if (!check_tool_rule(rule)) return std::unexpected("not a valid tool rule: " + rule);
  }
  // Making the notifier can fail, so it is made before the claim. Its pointer then serves as the
  // claim's identity: release_session compares it.
  auto made_stop = StopNotifier::make();
  if (!made_stop) return std::unexpected("couldn't prepare the session: " + made_stop.error());
  std::shared_ptr<const StopNotifier> stop = std::move(*made_stop);

  // What the later steps need of the session, taken out so they don't read the entry again.
  // `counter` is shared with the session, not copied, so the session's turns use one counter.
  struct Claimed {
    std::string id;
    std::optional<std::string> resume;
    std::shared_ptr<std::atomic<std::uint64_t>> counter;
  };
  // Lookup, checks and claim stay in one call: split apart, another start could come between the
  // test of `stop` and its setting, and two turns would run in one session.
  auto claimed = registry->live.with([&](auto& sessions) -> std::expected<Claimed, std::string> {
    // Another account's session is not this page's to continue: it starts one of its own.
    const auto continued = args.session_id ? sessions.find(*args.session_id) : sessions.end();
    // An unknown id and another account's id are treated alike: both lead to a new session,
    // without saying that the other exists.
    std::string id = continued != sessions.end() && continued->second->account == start.account ? *args.session_id
                                                                                                  : new_uuid();
    const bool is_new = !sessions.contains(id);
    const bool handed_over = args.claude_session && is_new;
    // These checks come before `sessions[id]` adds an entry, so a refused handover leaves no empty
    // session behind. For a session that already exists, `claude_session` is ignored.
    if (handed_over) {
      if (args.agent != Agent::claude) return std::unexpected("a Claude Code session continues with Claude Code");
      if (!registry->home) return std::unexpected("couldn't find your home folder");
      if (!find_claude_transcript(*registry->home, start.folder, *args.claude_session)) {
        return std::unexpected("that Claude Code session isn't in this folder any more");
      }
    }
    // The lookup inserts a null pointer for a new id, which is filled in at once.
    auto& entry = sessions[id];
    if (!entry) {
      entry = std::make_shared<LiveSession>();
      entry->handover.state = handed_over ? ClaudeHandover::State::pending : ClaudeHandover::State::none;
      entry->folder = start.folder;
      if (handed_over) entry->native_session_id = args.claude_session;
      entry->agent = args.agent;
      entry->account = start.account;
    }
    // A notifier that is set means a turn is still running. An entry made just above passes this
    // test and the next, so neither refusal leaves a new session behind.
    if (entry->stop) return std::unexpected("it's still working: stop it or wait for it to finish");
    if (!same_folder(entry->folder, start.folder)) return std::unexpected("that session belongs to another folder");
    std::optional<std::string> resume;
    if (entry->agent == args.agent) {
      resume = entry->native_session_id;
    } else {
      entry->agent = args.agent;
    }
    entry->stop = stop;
    return Claimed{id, resume, entry->counter};
  });
  if (!claimed) return std::unexpected(claimed.error());
  const std::string session_id = claimed->id;
  // Clears `stop` just when it is still this turn's notifier, so a claim made by another turn is
  // left alone.
  auto release_session = [&] {
    registry->live.with([&](auto& sessions) {
      if (auto found = sessions.find(session_id); found != sessions.end() && found->second->stop == stop) {
        found->second->stop.reset();
      }
    });
  };
  // Ends a start after the claim. A plain return instead would leave the session answering that it
  // is still working.
  auto refuse = [&](std::string sentence) -> std::expected<std::string, std::string> {
    release_session();
    return std::unexpected(std::move(sentence));
  };

  // Collected here and moved into the TurnRun at the end, so what the agent uses lasts as long as
  // its turn.
  TurnResources resources;
  resources.vorn_model = start.vorn_model;
  resources.ollama = start.ollama;
  // OpenCode is the agent given its instructions as a file, and the file needs a cache folder;
  // blank text makes none.
  if (args.agent == Agent::opencode && !start.cache_dir.empty() && start.instructions &&
      !trim_unicode_space(*start.instructions).empty()) {
    auto file = prepare_instructions(start.cache_dir, *start.instructions);
    if (!file) return refuse("couldn't prepare the session: " + file.error());
    resources.instructions_file = *file;
  }

  // From here on, a set `session_dir` is what marks the turn as sandboxed.
  std::optional<SessionDir> session_dir;
  if (start.sandboxed) {
    auto made = session_dir_for_turn(*registry, session_id, start.cache_dir);
    if (!made) return refuse("couldn't prepare the sandbox: " + made.error());
    session_dir = std::move(*made);
  }
  // A Codex turn stopped before Codex stored the person's message leaves an id that cannot be
  // resumed, or whose resume would lose the instructions; such a turn starts a new conversation.
  std::optional<std::string> resume = claimed->resume;
  bool conversation_lost = false;
  if (args.agent == Agent::codex && resume) {
    // A sandboxed Codex sees the session's own home, so its conversations are looked for there and
    // not in the person's.
    const auto codex_home = session_dir ? std::optional((*session_dir)->path() / "home" / ".codex")
                                        : codex_home_folder(process_environment());
    if (codex_home && !codex_conversation_stored(*codex_home, *resume)) {
      resume.reset();
      // Remembered for a notice later on, as there is no emitter yet.
      conversation_lost = true;
    }
  }

  if (session_dir) {
    if (auto copied = claude_copy_in(*registry, session_id, start.folder, (*session_dir)->path()); !copied) {
      return refuse(copied.error());
    }
  }
  const bool has_instructions = start.instructions && !trim_unicode_space(*start.instructions).empty();
  const bool instructions_in_prompt =
      args.agent == Agent::claude && has_instructions &&
      claude_prompt_needs_instructions(*registry, session_id, start.folder,
                                       session_dir ? std::optional((*session_dir)->path()) : std::nullopt);
  // A sandboxed turn gets `allow_all` whatever the person's setting, because there the sandbox
  // policy sets the limits rather than the agent's own questions.
  TurnSpec turn{.prompt = prompt,
                .allow = args.allow,
                .resume = resume,
                .model = args.model,
                .instructions = start.instructions,
                .instructions_file = resources.instructions_file,
                .instructions_in_prompt = instructions_in_prompt,
                .use_mcp = start.use_mcp,
                .allow_all = start.sandboxed || args.allow_all,
                .mode = args.mode};
  if (args.agent == Agent::opencode) {
    turn.vorn_model = start.vorn_model;
    // With both models given, the command is built for `vorn_model` and Ollama is left out of it.
    if (!start.vorn_model) turn.ollama = start.ollama;
    turn.opencode_standalone = opencode_accepts_standalone(start.executable);
  }
  AgentCommand command = agent_command(args.agent, turn);

  // The plain case: the agent's executable with its own arguments. In the sandbox both are
  // replaced by the sandbox's program, which is given the agent's arguments.
  std::string program = start.executable.string();
  std::vector<std::string> program_args = command.args;
  EnvPairs extra_env;
  if (session_dir) {
    auto inputs = sandbox_inputs_from_environment(start.executable, start.folder, (*session_dir)->path());
    // These come out of agent_command, so the sandbox can't be put together before the agent's
    // command is.
    inputs.named_files = command.named_files;
    inputs.interpreter = script_interpreter(start.executable, start.search_path);
    SandboxCommand sandboxed = sandbox_command(sandbox_policy(inputs), command.args);
    auto sign_in = agent_sign_in(args.agent, (*session_dir)->path(), process_environment(), unix_seconds());
    // Refused before anything is spawned, so the claim is all there is to give back.
    if (!sign_in) return refuse(sign_in.error());
    program = std::move(sandboxed.program);
    program_args = std::move(sandboxed.args);
    extra_env = std::move(sandboxed.env);
    extra_env.insert(extra_env.end(), sign_in->begin(), sign_in->end());
  }

  // Read before the agent can write, so that what it leaves for git to run is told from what was there.
  // The start already runs as the folder's work, waited for while the folder answers.
  std::shared_ptr<const GitPlaces> git_before;
  if (session_dir) git_before = std::make_shared<const GitPlaces>(read_git_places(start.folder));

  ChildCommand child = child_path_env(program, start.folder, start.search_path);
  // Must precede run_under_turn_keeper, which puts its own entries in front: program `/bin/x` with
  // `a` becomes the keeper with `--turn=<mark>`, `/bin/x`, `a`. Assigning the arguments afterwards
  // would lose the first two.
  child.args = std::move(program_args);
  child.env.insert(child.env.end(), extra_env.begin(), extra_env.end());
  child.env.insert(child.env.end(), command.env.begin(), command.env.end());
  // The same string has to reach the environment, the keeper's arguments and the record: a later
  // start accepts a keeper just when its `--turn=` argument equals the recorded mark.
  const std::string turn_mark = new_turn_mark();
  child.env.emplace_back(turn_mark_variable, turn_mark);
  child.pipe_stdin = command.stdin_text.has_value();
  child.sandboxed = session_dir.has_value();
  // In the sandbox, its own process namespace holds everything the turn starts.
  if (!session_dir) run_under_turn_keeper(child, turn_mark);

  // Looked at before the spawn, so the notice tells what the folder held before the agent could
  // change it.
  const auto settings_notice = folder_settings_notice(args.agent, start.folder);
  const auto abandoned = [&] { return start.abandoned && start.abandoned(); };
  // Asked before the record is made and again after the spawn, since the folder may stop answering
  // in between. At this point there is no record or child to clean up.
  if (abandoned()) return refuse(folder_not_answering);
  // The turn's record of what it leaves should it outlive this instance; nothing without a cache folder.
  const fs::path record = new_turn_record(start.cache_dir, turn_mark);
  if (!record.empty()) make_agent_mount_points(args.agent, start.folder, record);  // before Codex can make them
  auto spawned = spawn_child(child);
  // Under the keeper, the spawned process is the keeper itself, so this pid is the one to note.
  // Without it, the record holds the mark but no keeper.
  if (spawned && !record.empty() && child.under_keeper) record_turn_keeper(record, spawned->pid());
  if (abandoned()) {
    // This goes before end_turn_record: the record and the mount points it names are removed after
    // the child that could be using them is gone.
    spawned = std::unexpected(std::string());  // the child is killed with what it holds, and reaped
    if (!record.empty()) end_turn_record(record);
    return refuse(folder_not_answering);
  }

  // The first use of the sink, so a start refused above has emitted nothing.
  SessionEmitter emitter{session_id, name, std::move(sink), claimed->counter, DeliveryRoom::make(events_in_flight)};
  emit_session_event(emitter, "vorn", UserMessage{prompt});
  if (settings_notice) emit_session_event(emitter, "vorn", Notice{*settings_notice});
  if (conversation_lost) {
    emit_session_event(emitter, "vorn",
                       Notice{"Codex couldn't continue the earlier conversation, so this turn starts a new one."});
  }
  if (!spawned) {
    if (!record.empty()) end_turn_record(record);
    // The session is released before `SessionEnded` is emitted, so whoever answers that event with
    // a new turn doesn't find the session still claimed.
    release_session();
    emit_session_event(emitter, "vorn", Error{"couldn't start " + name + ": " + spawned.error()});
    emit_session_event(emitter, "vorn", SessionEnded{});
    return session_id;
  }
  // The child, emitter, resources and git places are moved away here and must not be used
  // afterwards. The claim stays set: finish_turn frees the session when the turn ends.
  start_session_runner(TurnRun{.child = std::move(*spawned),
                               .stdin_text = std::move(command.stdin_text),
                               .emitter = std::move(emitter),
                               .registry = registry,
                               .stop = stop,
                               .session_id = session_id,
                               .folder = start.folder,
                               .agent = args.agent,
                               .planning = args.mode == Mode::plan,
                               .turn_mark = turn_mark,
                               .record = record,
                               .resources = std::move(resources),
                               .git_before = std::move(git_before)});
  return session_id;
}

}  // namespace vorn
