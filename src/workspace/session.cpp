/*
 * Gathers what an agent's turn needs and hands it to start_session, and passes stop requests to
 * turns under way. The start command parses its arguments, resolves the folder and the agent's
 * executable, starts a model proxy where one is asked for, and fills a single TurnStart that is
 * finally moved into the folder job. Starting and stopping share the session registry, where a
 * stop is looked up by session id and checked against the account. A stop only signals the turn's
 * StopNotifier; ending the turn is left to whoever waits on it.
 */
#include "workspace/session.hpp"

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
#include "workspace/login_path.hpp"
#include "core/utf8.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/eventfd.h>
#include <unistd.h>

#include <functional>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace session_event;

// Null counts as absent. A wrong type also answers nothing but leaves its reason in `error`, which
// is written only on failure, so several calls can share one string and the caller checks it once
// at the end.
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

// The calling coroutine is suspended while the job runs on the blocking pool. The job is held by
// reference throughout, so it must stay alive in the caller's frame until the await ends.
template <class T>
boost::asio::awaitable<T> on_blocking_pool(const App& app, const std::function<T()>& job) {
  co_return co_await boost::asio::co_spawn(
      app.runtime().blocking(), [&job]() -> boost::asio::awaitable<T> { co_return job(); }, boost::asio::use_awaitable);
}

}  // namespace

// The descriptor is obtained before the object exists, so each notifier owns an open one and the
// destructor closes it without a check. The private constructor rules out std::make_shared.
std::expected<std::shared_ptr<StopNotifier>, std::string> StopNotifier::make() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return std::shared_ptr<StopNotifier>(new StopNotifier(fd));
}

StopNotifier::~StopNotifier() { ::close(fd_); }

// Adds one to the eventfd's counter. The result can be ignored: a full counter refuses the write,
// but it is then already readable and a stop is pending.
void StopNotifier::notify() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto wrote = ::write(fd_, &one, sizeof one);
}

// A read returns the whole counter and resets it to zero, so three notifies before one take count
// as a single stop. With nothing pending, the non-blocking read fails at once and the answer is
// false.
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
  // A missing optional key points at this null, so a missing key and an explicit null are treated
  // alike below. It is static, so the pointer stays good.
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

  // members[i] belongs to keys[i] in both forms, so the order of `keys` fixes the indices below. A
  // wrong required value or `allow` returns at once; the helpers' errors wait until the end, a
  // later one replacing an earlier.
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

// Takes 1 to 100 characters: "qwen3-coder:480b-cloud" passes, while "-x", "/x" and "a..b" don't.
// The cast is needed because isalnum is undefined for negative char values.
bool check_ollama_model(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  if (name.front() == '-' || name.front() == '/' || name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view(".-_:/").find(c) != std::string_view::npos;
  });
}
// An unknown id, a session with no turn under way and another account's session all answer false,
// so the caller can't tell them apart. `stop` is tested first because it is null between turns.
bool stop_session(SessionRegistry& registry, const std::string& session_id, const std::string& account) {
  return registry.live.with([&](auto& sessions) {
    auto found = sessions.find(session_id);
    if (found == sessions.end() || !found->second->stop || found->second->account != account) return false;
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

// The sink keeps a reference to `app`, which must therefore outlive it, and its own copy of the
// account.
std::shared_ptr<const SessionEventSink> session_event_sink(const App& app, std::string account) {
  return std::make_shared<const SessionEventSink>([&app, account = std::move(account)](SessionEnvelope envelope,
                                                                                      std::function<void()> taken) {
    emit_for_account(app, account, "session-event", session_envelope_json(envelope), std::move(taken));
  });
}

boost::asio::awaitable<CommandResult> session_start_command(CommandContext& ctx) {
  auto parsed = parse_start_args(ctx.args.record("args"));
  if (!parsed) co_return std::unexpected(argument_error(ctx.command, "args", parsed.error()));
  if (auto allowed = require_main_window(ctx.window_label); !allowed) co_return std::unexpected(allowed.error());
  // A session is kept for the account that started it: a page serving nobody starts none.
  if (ctx.page_account.empty()) co_return std::unexpected(std::string(no_account_named));
  AppState& st = *ctx.st;
  auto folder = find_folder(st, parsed->folder_id);
  if (!folder) co_return std::unexpected(folder.error());

  TurnStart start{.args = std::move(*parsed), .cache_dir = st.cache_dir, .folder = folder->path, .account = ctx.page_account};
  const Agent agent = start.args.agent;
  // Besides answering the path, this fills two fields of `start` from the pool's thread. The
  // coroutine is suspended meanwhile and doesn't touch them. The search path is set first because
  // the lookup uses it.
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
  // vorn_model wins when both flags are set; for agents other than OpenCode neither flag starts a
  // proxy here.
  if (agent == Agent::opencode && args.vorn_model) {
    const std::string server = server_url(st);
    ModelUpstream upstream =
        service_model_upstream(server, st.client, ctx.app.hooks().session_tokens(st.token_store, server), args.assistant);
    // Asked for before the proxy starts, so failing to get a token ends the command with that
    // reason. It must also come before `upstream` is moved away below.
    auto token = co_await vorn_model_token(*upstream.service, false);
    if (!token) co_return std::unexpected(token.error());
    auto proxy = start_model_proxy(std::move(upstream));
    if (!proxy) co_return std::unexpected(proxy.error());
    start.vorn_model = std::move(*proxy);
  } else if (agent == Agent::opencode && args.ollama) {
    std::string model(args.model ? trim_unicode_space(*args.model) : "");
    // A missing or all-blank model, such as "  ", trims to empty and gets the default.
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
  auto sink = session_event_sink(ctx.app, ctx.page_account);
  // Copied before the next line moves `start` away. `args` refers into `start`, so it must not be
  // used after that either.
  const fs::path folder_path = start.folder;
  // Shared so that copies of the job refer to one start. The job moves the start out, so it can
  // run only once.
  auto turn = std::make_shared<TurnStart>(std::move(start));
  WatchedFolderJob<std::string> begin = [registry, sink, turn](const OutsideTask& task) {
    turn->abandoned = [&task] { return task.given_up(); };
    return start_session(registry, sink, std::move(*turn));
  };
  // The start looks in the person's folder (its agent settings, the mount points Codex needs) and
  // starts the agent there: waited for while the folder keeps answering, as its files are. The
  // agent's own quick checks bound themselves within the stall (OpenCode's help: eight seconds).
  auto started = co_await in_folder<std::string>(folder_path, folder_answer_bound, std::move(begin));
  if (!started) co_return std::unexpected(started.error());
  co_return Json(*started);
}

// Having nothing to stop is answered as false, not as an error.
CommandResult session_stop_command(CommandContext& ctx) {
  if (auto allowed = require_main_window(ctx.window_label); !allowed) return std::unexpected(allowed.error());
  return Json(stop_session(*ctx.st->sessions, ctx.args.text("sessionId"), ctx.page_account));
}

}  // namespace vorn
