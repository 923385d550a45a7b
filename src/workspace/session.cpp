#include "workspace/session.hpp"

#include "core/encoding.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/os_error.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/events.hpp"
#include "ground/runtime.hpp"
#include "ground/settings.hpp"
#include "net/http_client.hpp"
#include "platform/folder_waits.hpp"
#include "platform/key_store.hpp"
#include "platform/sandbox.hpp"
#include "workspace/claude_sessions.hpp"
#include "workspace/login_path.hpp"
#include "workspace/sandbox.hpp"
#include "workspace/script_interpreter.hpp"
#include "workspace/session_runner.hpp"
#include "workspace/tool_rules.hpp"
#include "workspace/turn_processes.hpp"
#include "core/utf8.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace session_event;

// How many entries of Codex's conversation folder are looked at for one conversation.
constexpr std::size_t codex_walk_limit = 50000;

// Where Codex keeps its conversations outside the sandbox.
std::optional<fs::path> codex_home_folder(const EnvLookup& env) {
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
  std::ifstream in(rollout, std::ios::binary);
  std::size_t read = 0;
  for (std::string line; read < rollout_read_limit && std::getline(in, line);) {
    read += line.size() + 1;
    // Only whole lines count. Codex notes the message as an event of its own, or, in later
    // versions, as a completed item of the kind UserMessage.
    if (in.eof() || (line.find("\"user_message\"") == std::string::npos && line.find("\"UserMessage\"") == std::string::npos))
      continue;
    auto parsed = parse_json_strict(line);
    if (!parsed || !parsed->is_object() || parsed->value("type", "") != "event_msg") continue;
    const Json payload = parsed->value("payload", Json::object());
    if (!payload.is_object()) continue;
    const std::string kind = payload.value("type", "");
    const Json item = payload.value("item", Json::object());
    if (kind == "user_message" || (kind == "item_completed" && item.is_object() && item.value("type", "") == "UserMessage"))
      return true;
  }
  return false;
}

// Codex stores a conversation as sessions/<date folders>/rollout-<time>-<id>.jsonl.
bool codex_conversation_stored(const fs::path& codex_home, const std::string& id) {
  const std::string ending = "-" + id + ".jsonl";
  std::error_code error;
  fs::recursive_directory_iterator walk(codex_home / "sessions", fs::directory_options::skip_permission_denied, error);
  std::size_t seen = 0;
  for (; !error && walk != fs::recursive_directory_iterator() && seen < codex_walk_limit; walk.increment(error), ++seen) {
    const std::string name = walk->path().filename().string();
    if (name.starts_with("rollout-") && name.ends_with(ending) && walk->is_regular_file(error))
      return rollout_holds_person_message(walk->path());
  }
  return false;
}

std::optional<std::string> optional_text_member(const Json& value, std::string_view key, std::string& error) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) {
    error = "invalid type for `" + std::string(key) + "`: expected a string";
    return std::nullopt;
  }
  return value.get<std::string>();
}

bool boolean_member(const Json& value, std::string_view key, std::string& error) {
  if (value.is_null()) return false;
  if (!value.is_boolean()) {
    error = "invalid type for `" + std::string(key) + "`: expected a boolean";
    return false;
  }
  return value.get<bool>();
}

// Paths compared by their components, so a trailing "/" makes no difference.
bool same_folder(const fs::path& a, const fs::path& b) {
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
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

bool sound_session_dir(const fs::path& session) {
  return is_own_folder(session) && is_own_folder(session / "home") && is_own_folder(session / "cache") &&
         is_own_folder(session / "tmp");
}

std::expected<SessionDir, std::string> new_session_dir(const fs::path& cache_dir, const std::string& session_id) {
  std::error_code error;
  const fs::path base = cache_dir.empty() ? fs::temp_directory_path(error) / "vorn-desktop-test-sessions" : cache_dir;
  for (char c : session_id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::unexpected("bad session id");
  }
  const fs::path sessions = base / "sessions";
  fs::create_directories(sessions, error);
  if (error) return std::unexpected(os_error_text(error));
  struct stat info {};
  if (::lstat(sessions.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected("the sessions folder isn't a folder");
  if (info.st_uid != ::geteuid()) return std::unexpected("the sessions folder belongs to someone else");
  ::chmod(base.c_str(), 0700);
  if (::chmod(sessions.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  fs::path resolved = fs::canonical(sessions, error);
  if (error) resolved = sessions;
  const fs::path session = resolved / session_id;
  fs::remove_all(session, error);
  if (auto made = make_session_folders(session); !made) {
    fs::remove_all(session, error);
    return std::unexpected(made.error());
  }
  return make_session_dir(session);
}

// The session's folder for this turn: the one it has when it is still sound, else a new one.
std::expected<SessionDir, std::string> session_dir_for_turn(SessionRegistry& registry, const std::string& session_id,
                                                            const fs::path& cache_dir) {
  std::optional<SessionDir> current = registry.live.with([&](auto& sessions) -> std::optional<SessionDir> {
    auto found = sessions.find(session_id);
    if (found == sessions.end()) return std::nullopt;
    return found->second->session_dir;
  });
  if (!current) return std::unexpected("no such session");
  if (*current && sound_session_dir((*current)->path())) return *current;
  std::expected<SessionDir, std::string> made;
  if (*current) {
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
    if (fs::exists(path, error) && !empty_folder) names += (names.empty() ? "" : ", ") + std::string(name);
  }
  if (names.empty()) return std::nullopt;
  if (agent == Agent::codex) {
    return "This folder has its own Codex settings (.codex). Codex may apply them; the sandbox Vorn Desktop starts "
           "it with (workspace-write, or read-only while planning) still holds.";
  }
  const std::string tool = agent == Agent::claude ? "Claude Code" : "OpenCode";
  return "This folder has its own " + tool + " settings (" + names +
         "). Vorn Desktop doesn't apply them: the session keeps to the permissions set here.";
}

std::uint64_t unix_seconds() { return wall_clock_millis() / 1000; }

// Starting a turn looks in the person's folder (its agent settings, the mount points Codex needs)
// and starts the agent there, on a worker of its own; a folder that stops answering costs the
// start this long at most. The start also runs the agent's own quick checks (OpenCode's help may
// take up to eight seconds), so the bound leaves them room.
constexpr auto turn_start_wait = std::chrono::seconds(20);

template <class T>
boost::asio::awaitable<T> on_blocking_pool(const App& app, const std::function<T()>& job) {
  co_return co_await boost::asio::co_spawn(
      app.runtime().blocking(), [&job]() -> boost::asio::awaitable<T> { co_return job(); }, boost::asio::use_awaitable);
}

// The note of the mount points a turn made, in the turn's record folder.
fs::path made_mount_points_file(const fs::path& record) { return record / "mount-points.json"; }

constexpr auto mount_points_wait = std::chrono::seconds(2);

// What tells a folder from any other: its device and inode, and its birth time where the file
// system keeps one, since the inode of a removed folder is soon given to the next one made.
std::optional<Json> folder_identity(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0 ||
      !S_ISDIR(info.stx_mode)) {
    return std::nullopt;
  }
  const std::uint64_t born = (info.stx_mask & STATX_BTIME)
                                 ? std::uint64_t(info.stx_btime.tv_sec) * 1'000'000'000 + info.stx_btime.tv_nsec
                                 : 0;
  return Json{{"device", std::uint64_t(makedev(info.stx_dev_major, info.stx_dev_minor))},
              {"inode", std::uint64_t(info.stx_ino)},
              {"born", born}};
}

}  // namespace

void make_agent_mount_points(Agent agent, const fs::path& folder, const fs::path& record) {
  if (agent != Agent::codex) return;
  std::error_code error;
  if (!fs::create_directories(record, error) && error) return;
  Json made = Json::array();
  for (const char* name : {".agents", ".aws", ".codex", ".git"}) {
    const fs::path path = folder / name;
    if (::mkdir(path.c_str(), 0755) != 0) continue;  // the project has it
    if (auto identity = folder_identity(path)) made.push_back({{"path", path.string()}, {"folder", *identity}});
  }
  const fs::path file = made_mount_points_file(record);
  const fs::path written = file.string() + ".new";
  bool saved = false;
  {
    std::ofstream out(written, std::ios::trunc);
    out << made.dump();
    saved = static_cast<bool>(out.flush());
  }
  if (saved) fs::rename(written, file, error);
  if (!saved || error) {
    for (const Json& entry : made) ::rmdir(entry["path"].get<std::string>().c_str());
  }
}

void remove_made_mount_points(const fs::path& record) {
  std::ifstream in(made_mount_points_file(record));
  const Json made = Json::parse(in, nullptr, false);
  if (!made.is_array()) return;
  std::vector<std::pair<std::string, Json>> points;
  for (const Json& entry : made) {
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
    points.emplace_back(entry["path"].get<std::string>(), entry.value("folder", Json()));
  }
  if (points.empty()) return;
  // The points lie in the person's folder, which may have stopped answering: they are looked at on
  // a worker of its own for a moment at most, and otherwise stay, empty, as a crash leaves them.
  FolderJob<bool> tidy = [points] {
    for (const auto& [path, identity] : points)
      if (folder_identity(path) == identity) ::rmdir(path.c_str());  // fails unless empty
    return true;
  };
  (void)in_folder_until<bool>(fs::path(points.front().first).parent_path(),
                              std::chrono::steady_clock::now() + mount_points_wait, std::move(tidy));
}

void end_turn_record(const fs::path& record) {
  remove_made_mount_points(record);
  std::error_code ignored;
  fs::remove_all(record, ignored);
}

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

std::expected<std::shared_ptr<StopNotifier>, std::string> StopNotifier::make() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return std::shared_ptr<StopNotifier>(new StopNotifier(fd));
}

StopNotifier::~StopNotifier() { ::close(fd_); }

void StopNotifier::notify() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto wrote = ::write(fd_, &one, sizeof one);
}

bool StopNotifier::take() const {
  std::uint64_t count = 0;
  return ::read(fd_, &count, sizeof count) == sizeof count && count > 0;
}

std::expected<Mode, std::string> deserialize_mode(const Json& value) {
  static constexpr std::string_view names[] = {"plan", "build"};
  auto index = read_unit_variant(value, names);
  if (!index) return std::unexpected(index.error());
  return *index == 0 ? Mode::plan : Mode::build;
}

std::expected<StartArgs, std::string> parse_start_args(const Json& value) {
  static constexpr std::string_view keys[] = {"session_id", "folder_id", "agent",     "prompt",
                                              "mode",       "model",     "allow",     "vorn_model",
                                              "ollama",     "allow_all", "assistant", "claude_session"};
  static constexpr std::string_view required[] = {"folder_id", "agent", "prompt", "mode"};
  static const Json absent;
  std::vector<const Json*> members;
  if (value.is_array()) {
    if (value.size() != std::size(keys)) return std::unexpected("expected 12 values");
    for (const auto& element : value) members.push_back(&element);
  } else if (value.is_object()) {
    for (auto key : keys) {
      auto found = value.find(std::string(key));
      if (found == value.end()) {
        if (std::ranges::find(required, key) != std::end(required)) {
          return std::unexpected("missing field `" + std::string(key) + "`");
        }
        members.push_back(&absent);
      } else {
        members.push_back(&*found);
      }
    }
  } else {
    return std::unexpected("invalid type: expected an object");
  }

  StartArgs args;
  std::string error;
  args.session_id = optional_text_member(*members[0], keys[0], error);
  if (!members[1]->is_string()) return std::unexpected("invalid type for `folder_id`: expected a string");
  args.folder_id = members[1]->get<std::string>();
  auto agent = deserialize_agent(*members[2]);
  if (!agent) return std::unexpected(agent.error());
  args.agent = *agent;
  if (!members[3]->is_string()) return std::unexpected("invalid type for `prompt`: expected a string");
  args.prompt = members[3]->get<std::string>();
  auto mode = deserialize_mode(*members[4]);
  if (!mode) return std::unexpected(mode.error());
  args.mode = *mode;
  args.model = optional_text_member(*members[5], keys[5], error);
  if (!members[6]->is_null()) {
    if (!members[6]->is_array()) return std::unexpected("invalid type for `allow`: expected a list of strings");
    for (const auto& rule : *members[6]) {
      if (!rule.is_string()) return std::unexpected("invalid type for `allow`: expected a list of strings");
      args.allow.push_back(rule.get<std::string>());
    }
  }
  args.vorn_model = boolean_member(*members[7], keys[7], error);
  args.ollama = boolean_member(*members[8], keys[8], error);
  args.allow_all = boolean_member(*members[9], keys[9], error);
  args.assistant = optional_text_member(*members[10], keys[10], error);
  args.claude_session = optional_text_member(*members[11], keys[11], error);
  if (!error.empty()) return std::unexpected(error);
  return args;
}

bool check_ollama_model(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  if (name.front() == '-' || name.front() == '/' || name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view(".-_:/").find(c) != std::string_view::npos;
  });
}

std::expected<fs::path, std::string> prepare_instructions(const fs::path& base, std::string_view text) {
  const fs::path folder = base / "instructions";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(os_error_text(error));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected("the instructions folder isn't a folder");
  if (info.st_uid != ::geteuid()) return std::unexpected("the instructions folder belongs to someone else");
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  auto random = random_bytes(12);
  if (!random) return std::unexpected("couldn't read the system's random source");
  const fs::path file = folder / (hex_lower(*random) + ".md");
  const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  for (std::string_view rest = text; !rest.empty();) {
    ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const int failure = errno;
      ::close(fd);
      fs::remove(file, error);
      return std::unexpected(os_error_text(failure));
    }
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (::close(fd) != 0) {
    const int failure = errno;
    fs::remove(file, error);
    return std::unexpected(os_error_text(failure));
  }
  return file;
}

std::expected<std::string, std::string> start_session(const std::shared_ptr<SessionRegistry>& registry,
                                                      std::shared_ptr<const SessionEventSink> sink, TurnStart start) {
  const StartArgs& args = start.args;
  const std::string name(agent_name(args.agent));
  const std::string prompt(trim_unicode_space(args.prompt));
  if (prompt.empty()) return std::unexpected("say what you'd like done");
  for (const auto& rule : args.allow) {
    if (!check_tool_rule(rule)) return std::unexpected("not a valid tool rule: " + rule);
  }
  auto made_stop = StopNotifier::make();
  if (!made_stop) return std::unexpected("couldn't prepare the session: " + made_stop.error());
  std::shared_ptr<const StopNotifier> stop = std::move(*made_stop);

  struct Claimed {
    std::string id;
    std::optional<std::string> resume;
    std::shared_ptr<std::atomic<std::uint64_t>> counter;
  };
  auto claimed = registry->live.with([&](auto& sessions) -> std::expected<Claimed, std::string> {
    std::string id = args.session_id && sessions.contains(*args.session_id) ? *args.session_id : new_uuid();
    const bool is_new = !sessions.contains(id);
    const bool handed_over = args.claude_session && is_new;
    if (handed_over) {
      if (args.agent != Agent::claude) return std::unexpected("a Claude Code session continues with Claude Code");
      if (!registry->home) return std::unexpected("couldn't find your home folder");
      if (!find_claude_transcript(*registry->home, start.folder, *args.claude_session)) {
        return std::unexpected("that Claude Code session isn't in this folder any more");
      }
    }
    auto& entry = sessions[id];
    if (!entry) {
      entry = std::make_shared<LiveSession>();
      entry->handover.state = handed_over ? ClaudeHandover::State::pending : ClaudeHandover::State::none;
      entry->folder = start.folder;
      if (handed_over) entry->native_session_id = args.claude_session;
      entry->agent = args.agent;
    }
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
  auto release_session = [&] {
    registry->live.with([&](auto& sessions) {
      if (auto found = sessions.find(session_id); found != sessions.end() && found->second->stop == stop) {
        found->second->stop.reset();
      }
    });
  };
  auto refuse = [&](std::string sentence) -> std::expected<std::string, std::string> {
    release_session();
    return std::unexpected(std::move(sentence));
  };

  TurnResources resources;
  resources.vorn_model = start.vorn_model;
  resources.ollama = start.ollama;
  if (args.agent == Agent::opencode && !start.cache_dir.empty() && start.instructions &&
      !trim_unicode_space(*start.instructions).empty()) {
    auto file = prepare_instructions(start.cache_dir, *start.instructions);
    if (!file) return refuse("couldn't prepare the session: " + file.error());
    resources.instructions_file = *file;
  }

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
    const auto codex_home = session_dir ? std::optional((*session_dir)->path() / "home" / ".codex")
                                        : codex_home_folder(process_environment());
    if (codex_home && !codex_conversation_stored(*codex_home, *resume)) {
      resume.reset();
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
    if (!start.vorn_model) turn.ollama = start.ollama;
    turn.opencode_standalone = opencode_accepts_standalone(start.executable);
  }
  AgentCommand command = agent_command(args.agent, turn);

  std::string program = start.executable.string();
  std::vector<std::string> program_args = command.args;
  EnvPairs extra_env;
  if (session_dir) {
    auto inputs = sandbox_inputs_from_environment(start.executable, start.folder, (*session_dir)->path());
    inputs.named_files = command.named_files;
    inputs.interpreter = script_interpreter(start.executable, start.search_path);
    SandboxCommand sandboxed = sandbox_command(sandbox_policy(inputs), command.args);
    auto sign_in = agent_sign_in(args.agent, (*session_dir)->path(), process_environment(), unix_seconds());
    if (!sign_in) return refuse(sign_in.error());
    program = std::move(sandboxed.program);
    program_args = std::move(sandboxed.args);
    extra_env = std::move(sandboxed.env);
    extra_env.insert(extra_env.end(), sign_in->begin(), sign_in->end());
  }

  ChildCommand child = child_path_env(program, start.folder, start.search_path);
  child.args = std::move(program_args);
  child.env.insert(child.env.end(), extra_env.begin(), extra_env.end());
  child.env.insert(child.env.end(), command.env.begin(), command.env.end());
  const std::string turn_mark = new_turn_mark();
  child.env.emplace_back(turn_mark_variable, turn_mark);
  child.pipe_stdin = command.stdin_text.has_value();
  child.sandboxed = session_dir.has_value();
  // In the sandbox, its own process namespace holds everything the turn starts.
  if (!session_dir) run_under_turn_keeper(child);

  const auto settings_notice = folder_settings_notice(args.agent, start.folder);
  const auto abandoned = [&] { return start.abandoned && start.abandoned(); };
  if (abandoned()) return refuse(folder_not_answering);
  // The turn's record of what it leaves should it outlive this instance; nothing without a cache folder.
  const fs::path record = start.cache_dir.empty() ? fs::path() : turn_records(start.cache_dir) / new_uuid();
  if (!record.empty()) make_agent_mount_points(args.agent, start.folder, record);  // before Codex can make them
  auto spawned = spawn_child(child);
  if (spawned && !record.empty() && child.under_keeper) record_turn_keeper(record, spawned->pid());
  if (abandoned()) {
    spawned = std::unexpected(std::string());  // the child is killed with what it holds, and reaped
    if (!record.empty()) end_turn_record(record);
    return refuse(folder_not_answering);
  }

  SessionEmitter emitter{session_id, name, std::move(sink), claimed->counter};
  emit_session_event(emitter, "vorn", UserMessage{prompt});
  if (settings_notice) emit_session_event(emitter, "vorn", Notice{*settings_notice});
  if (conversation_lost) {
    emit_session_event(emitter, "vorn",
                       Notice{"Codex couldn't continue the earlier conversation, so this turn starts a new one."});
  }
  if (!spawned) {
    if (!record.empty()) end_turn_record(record);
    release_session();
    emit_session_event(emitter, "vorn", Error{"couldn't start " + name + ": " + spawned.error()});
    emit_session_event(emitter, "vorn", SessionEnded{});
    return session_id;
  }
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
                               .resources = std::move(resources)});
  return session_id;
}

bool stop_session(SessionRegistry& registry, const std::string& session_id) {
  return registry.live.with([&](auto& sessions) {
    auto found = sessions.find(session_id);
    if (found == sessions.end() || !found->second->stop) return false;
    found->second->stop->notify();
    return true;
  });
}

void stop_all_sessions(SessionRegistry& registry) {
  registry.live.with([](auto& sessions) {
    for (auto& [id, entry] : sessions)
      if (entry->stop) entry->stop->notify();
  });
}

void stop_all_sessions(AppState& st) { stop_all_sessions(*st.sessions); }

std::shared_ptr<const SessionEventSink> session_event_sink(const App& app) {
  return std::make_shared<const SessionEventSink>(
      [&app](SessionEnvelope envelope) { emit(app, "session-event", session_envelope_json(envelope)); });
}

boost::asio::awaitable<CommandResult> session_start_command(CommandContext& ctx) {
  auto parsed = parse_start_args(ctx.args.record("args"));
  if (!parsed) co_return std::unexpected(argument_error(ctx.command, "args", parsed.error()));
  if (auto allowed = require_main_window(ctx.window_label); !allowed) co_return std::unexpected(allowed.error());
  AppState& st = *ctx.st;
  auto folder = find_folder(st, parsed->folder_id);
  if (!folder) co_return std::unexpected(folder.error());

  TurnStart start{.args = std::move(*parsed), .cache_dir = st.cache_dir, .folder = folder->path};
  const Agent agent = start.args.agent;
  const std::function<std::optional<fs::path>()> find_executable = [agent, &start] {
    start.search_path = login_path();
    start.sandboxed = sandbox_available();
    return find_agent_executable(agent, start.search_path);
  };
  std::optional<fs::path> executable = co_await on_blocking_pool(ctx.app, find_executable);
  if (!executable) co_return std::unexpected(std::string(agent_name(agent)) + " isn't installed (or isn't on your PATH)");
  start.executable = *executable;
  const Settings settings = settings_snapshot(st);
  start.use_mcp = settings.use_mcp;
  if (!settings.starter_off) start.instructions = std::string(starter_instructions);

  const StartArgs& args = start.args;
  if (agent == Agent::opencode && args.vorn_model) {
    const std::string server = server_url(st);
    ModelUpstream upstream =
        service_model_upstream(server, st.client, ctx.app.hooks().session_tokens(st.token_store, server), args.assistant);
    auto token = co_await vorn_model_token(*upstream.service, false);
    if (!token) co_return std::unexpected(token.error());
    auto proxy = start_model_proxy(std::move(upstream));
    if (!proxy) co_return std::unexpected(proxy.error());
    start.vorn_model = std::move(*proxy);
  } else if (agent == Agent::opencode && args.ollama) {
    std::string model(args.model ? trim_unicode_space(*args.model) : "");
    if (model.empty()) model = default_ollama_model;
    if (!check_ollama_model(model)) co_return std::unexpected("That isn't an Ollama model name");
    std::optional<std::string> key;
    if (st.ollama_key_store) key = co_await st.ollama_key_store->get_async();
    if (!key) co_return std::unexpected("Add your Ollama key in Settings → Code first");
    if (trim_unicode_space(*key).empty()) co_return std::unexpected("Add your Ollama key in Settings → Code");
    auto proxy = start_model_proxy(ollama_upstream(std::string(ollama_cloud_base), *key, st.client));
    if (!proxy) co_return std::unexpected(proxy.error());
    (void)save_ollama_model(st, model);
    start.ollama = OllamaRoute{std::move(*proxy), model};
  }
  const std::shared_ptr<SessionRegistry> registry = st.sessions;
  auto sink = session_event_sink(ctx.app);
  const fs::path folder_path = start.folder;
  auto turn = std::make_shared<TurnStart>(std::move(start));
  WatchedFolderJob<std::string> begin = [registry, sink, turn](const OutsideTask& task) {
    turn->abandoned = [&task] { return task.given_up(); };
    return start_session(registry, sink, std::move(*turn));
  };
  auto started = co_await in_folder<std::string>(folder_path, turn_start_wait, std::move(begin));
  if (!started) co_return std::unexpected(started.error());
  co_return Json(*started);
}

CommandResult session_stop_command(CommandContext& ctx) {
  if (auto allowed = require_main_window(ctx.window_label); !allowed) return std::unexpected(allowed.error());
  return Json(stop_session(*ctx.st->sessions, ctx.args.text("sessionId")));
}

}  // namespace vorn
