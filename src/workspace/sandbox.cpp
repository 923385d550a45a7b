#include "workspace/sandbox.hpp"

#include "platform/sandbox.hpp"
#include "workspace/folder_path.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 11> home_tool_folders = {
    ".nvm", ".fnm", ".volta", ".asdf", ".bun/bin", ".deno/bin", ".cargo/bin", ".rustup", ".pyenv", ".rbenv",
    ".local/bin",
};
constexpr std::array<const char*, 4> home_git_files = {
    ".gitconfig", ".config/git/config", ".config/git/ignore", ".config/git/attributes",
};
// Credential stores, browser profiles and mail below home; the last group are the Linux homes
// of the same kinds of data.
constexpr std::array<const char*, 42> home_credential_locations = {
    "Library/Keychains", ".ssh", ".aws", ".gnupg", ".config/gh", ".config/git/credentials", ".netrc", ".docker",
    ".kube", ".azure", ".config/gcloud", ".git-credentials", ".pgpass", ".npmrc", ".yarnrc.yml", ".pypirc",
    ".cargo/credentials", ".cargo/credentials.toml", ".claude", ".claude.json", ".codex", ".local/share/opencode",
    ".config/opencode", ".config/hub", ".terraform.d", "Library/Application Support/Google/Chrome",
    "Library/Application Support/Firefox", "Library/Application Support/BraveSoftware",
    "Library/Application Support/Arc", "Library/Application Support/Microsoft Edge", "Library/Safari",
    "Library/Cookies", "Library/Mail", "Library/Messages",
    ".local/share/keyrings", ".password-store", ".config/google-chrome", ".config/chromium", ".mozilla",
    ".config/BraveSoftware", ".config/microsoft-edge", ".thunderbird",
};
// Tools that reach outside the sandbox: scheduled jobs, the service manager, the desktop's
// opener, settings and secret store, the session bus, notifications and privilege raising.
constexpr std::array<const char*, 16> denied_tool_paths = {
    "/usr/bin/crontab", "/usr/bin/at", "/usr/bin/batch", "/usr/bin/systemctl", "/usr/bin/systemd-run",
    "/usr/bin/xdg-open", "/usr/bin/gio", "/usr/bin/gsettings", "/usr/bin/dconf", "/usr/bin/secret-tool",
    "/usr/bin/dbus-send", "/usr/bin/gdbus", "/usr/bin/busctl", "/usr/bin/notify-send", "/usr/bin/pkexec",
    "/usr/bin/sudo",
};
// Inside the sandbox these show the session's own temporary folder, never the computer's: what
// another account (or another session) left there cannot get in a turn's way, and nothing of
// theirs is in reach, the X server's socket folder included.
constexpr std::array<const char*, 2> temp_folder_paths = {"/tmp", "/var/tmp"};
// How many entries of one folder are looked at for credential files before a turn starts.
constexpr std::size_t credential_walk_limit = 20000;

fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  return error ? path : canonical;
}

// The folder Node resolves the agent's package and its dependencies from: the node_modules folder
// holding the package of the executable (hoisted and nested layouts alike), else nothing.
std::optional<fs::path> agent_package_root(const fs::path& executable_resolved) {
  std::error_code error;
  for (fs::path folder = executable_resolved.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
    if (!fs::exists(folder / "package.json", error)) continue;
    for (fs::path above = folder.parent_path(); above.has_relative_path(); above = above.parent_path()) {
      if (above.filename() == "node_modules") return above;
    }
    return folder;
  }
  return std::nullopt;
}

// Whether a program's folder may be shown whole. Never one of the places the sandbox replaces
// (the home, the temporary folders, the runtime folder), a folder directly inside one (the home's
// bin, /tmp/downloads: anything may lie there), or a folder holding one.
bool executable_folder_qualifies(const fs::path& folder, const std::vector<fs::path>& replaced) {
  std::error_code error;
  return fs::is_directory(folder, error) && std::ranges::none_of(replaced, [&](const fs::path& place) {
           return folder == place || folder.parent_path() == place || lies_within(folder, place);
         });
}

std::string escape_pattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\.^$|?*+()[]{}\"").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string case_blind(std::string_view pattern) {
  std::string out;
  bool escaped = false;
  for (char c : pattern) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!escaped && letter) {
      const char lower = static_cast<char>(c | 0x20);
      out += {'[', lower, static_cast<char>(lower & ~0x20), ']'};
      continue;
    }
    escaped = !escaped && c == '\\';
    out += c;
  }
  return out;
}

Json paths_json(const std::vector<fs::path>& paths) {
  Json list = Json::array();
  for (const auto& path : paths) list.push_back(path.string());
  return list;
}

// The socket path of a session bus address "unix:path=/x[,...]"; other transports have none.
std::optional<fs::path> bus_socket_path(const std::string& address) {
  constexpr std::string_view prefix = "unix:path=";
  if (!address.starts_with(prefix)) return std::nullopt;
  std::string path = address.substr(prefix.size());
  path = path.substr(0, path.find_first_of(",;"));
  if (path.empty() || path.front() != '/') return std::nullopt;
  return fs::path(path);
}

}  // namespace

SandboxInputs sandbox_inputs_from_environment(fs::path executable, fs::path project, fs::path session) {
  SandboxInputs inputs{std::move(executable), std::move(project), std::move(session)};
  if (const char* home = std::getenv("HOME")) inputs.home = fs::path(home);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    inputs.runtime_dir = fs::path(runtime);
  } else {
    inputs.runtime_dir = fs::path("/run/user") / std::to_string(::getuid());
  }
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) inputs.session_bus = std::string(bus);
  return inputs;
}

std::string credential_name_pattern(const fs::path& home) {
  const std::string_view names =
      R"((\.?npmrc|\.yarnrc(\.yml)?|pip\.(conf|ini)|\.pypirc|credentials(\.toml|\.json)?|\.netrc|\.git-credentials|.*\.pem|.*\.key))";
  return "^" + case_blind(escape_pattern(home.string())) + "/(.*/)?" + case_blind(names) + "$";
}

SandboxPolicy sandbox_policy(const SandboxInputs& inputs) {
  SandboxPolicy policy;
  policy.executable = inputs.executable;
  policy.executable_resolved = resolved(inputs.executable);
  policy.project = resolved(inputs.project);
  policy.session = inputs.session;
  policy.home = resolved(inputs.home.value_or("/var/empty"));
  const fs::path& home = policy.home;
  const fs::path& session = policy.session;

  policy.writable = {policy.project, session / "home", session / "cache", session / "tmp"};
  for (const char* temp : temp_folder_paths) policy.temp_folders.emplace_back(temp);

  if (inputs.runtime_dir) policy.hidden.push_back(*inputs.runtime_dir);
  if (inputs.session_bus) {
    if (auto socket = bus_socket_path(*inputs.session_bus)) policy.hidden.push_back(*socket);
  }
  std::vector<fs::path> replaced = {home};
  for (const auto& place : policy.temp_folders) replaced.push_back(resolved(place));
  for (const auto& place : policy.hidden) replaced.push_back(resolved(place));

  policy.readable_folders = {policy.project, session};
  if (fs::path folder = policy.executable_resolved.parent_path(); executable_folder_qualifies(folder, replaced)) {
    policy.readable_folders.push_back(folder);
  }
  // An agent installed with npm needs its whole package (its optional native parts included).
  if (auto package = agent_package_root(policy.executable_resolved);
      package && executable_folder_qualifies(*package, replaced)) {
    policy.readable_folders.push_back(*package);
  }
  for (const char* tool : home_tool_folders) policy.readable_folders.push_back(home / tool);
  policy.readable_files = {policy.executable, policy.executable_resolved};
  if (inputs.interpreter) {
    policy.interpreter = inputs.interpreter;
    policy.interpreter_resolved = resolved(*inputs.interpreter);
    policy.readable_files.insert(policy.readable_files.end(), {*policy.interpreter, *policy.interpreter_resolved});
  }
  policy.readable_files.insert(policy.readable_files.end(), inputs.named_files.begin(), inputs.named_files.end());
  for (const char* file : home_git_files) policy.readable_files.push_back(home / file);

  for (const char* location : home_credential_locations) policy.credential_locations.push_back(home / location);
  policy.credential_name_pattern = credential_name_pattern(home);
  for (const char* tool : denied_tool_paths) policy.denied_tools.emplace_back(tool);
  policy.exec_denied = policy.temp_folders;
  policy.unset_env = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"};

  const fs::path private_home = session / "home";
  const fs::path cache = session / "cache";
  policy.env = {
      {"HOME", private_home.string()},
      {"CLAUDE_CONFIG_DIR", (private_home / ".claude").string()},
      {"CODEX_HOME", (private_home / ".codex").string()},
      {"XDG_CONFIG_HOME", (private_home / ".config").string()},
      {"XDG_DATA_HOME", (private_home / ".local/share").string()},
      {"XDG_STATE_HOME", (private_home / ".local/state").string()},
      {"XDG_CACHE_HOME", (private_home / ".cache").string()},
      {"npm_config_cache", (cache / "npm").string()},
      {"pnpm_config_store_dir", (cache / "pnpm-store").string()},
      {"YARN_CACHE_FOLDER", (cache / "yarn").string()},
      {"BUN_INSTALL_CACHE_DIR", (cache / "bun").string()},
      {"NEXT_TELEMETRY_DISABLED", "1"},
      {"TMPDIR", (session / "tmp").string()},
  };
  return policy;
}

Json sandbox_policy_json(const SandboxPolicy& policy) {
  Json record = Json::object();
  record["executable"] = policy.executable.string();
  record["executable_resolved"] = policy.executable_resolved.string();
  record["interpreter"] = policy.interpreter ? Json(policy.interpreter->string()) : Json(nullptr);
  record["interpreter_resolved"] =
      policy.interpreter_resolved ? Json(policy.interpreter_resolved->string()) : Json(nullptr);
  record["project"] = policy.project.string();
  record["session"] = policy.session.string();
  record["home"] = policy.home.string();
  record["writable"] = paths_json(policy.writable);
  record["temp_folders"] = paths_json(policy.temp_folders);
  record["readable_folders"] = paths_json(policy.readable_folders);
  record["readable_files"] = paths_json(policy.readable_files);
  record["credential_locations"] = paths_json(policy.credential_locations);
  record["credential_name_pattern"] = policy.credential_name_pattern;
  record["denied_tools"] = paths_json(policy.denied_tools);
  record["exec_denied"] = paths_json(policy.exec_denied);
  record["hidden"] = paths_json(policy.hidden);
  record["unset_env"] = policy.unset_env;
  Json env = Json::array();
  for (const auto& [name, value] : policy.env) env.push_back(Json::array({name, value}));
  record["env"] = std::move(env);
  return record;
}

namespace {

struct BwrapArgs {
  std::vector<std::string> list;
  void add(std::initializer_list<std::string> items) { list.insert(list.end(), items); }
};

bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Hides what lies at `path`: an empty read-only folder over a folder, the null device over
// anything else.
void mask(BwrapArgs& args, const fs::path& path) {
  if (is_folder(path)) {
    args.add({"--tmpfs", path.string(), "--remount-ro", path.string()});
  } else {
    args.add({"--ro-bind", "/dev/null", path.string()});
  }
}

// The policy's programs: the agent, then the interpreter its script names. Each is started by the
// path it was found at (`env` finds the interpreter by the same search path).
std::vector<std::pair<fs::path, fs::path>> started_programs(const SandboxPolicy& policy) {
  std::vector<std::pair<fs::path, fs::path>> programs = {{policy.executable, policy.executable_resolved}};
  if (policy.interpreter) programs.emplace_back(*policy.interpreter, *policy.interpreter_resolved);
  return programs;
}

// The steps from `path` to the file it names: each path that is a link (or lies in a linked
// folder) with the path it leads to, in order. An unreadable link ends the list, and a loop ends
// where the kernel would give up.
std::vector<std::pair<fs::path, fs::path>> links_to_file(const fs::path& path) {
  constexpr int most_links = 40;  // as the kernel allows
  std::vector<std::pair<fs::path, fs::path>> steps;
  fs::path at = path;
  for (int step = 0; step < most_links; ++step) {
    std::error_code error;
    const fs::path folder = resolved(at.parent_path());
    fs::path next;
    if (fs::is_symlink(fs::symlink_status(at, error))) {
      const fs::path text = fs::read_symlink(at, error);
      if (error) break;
      next = text.is_absolute() ? text : (folder / text).lexically_normal();
    } else if (folder != at.parent_path()) {
      next = folder / at.filename();
    } else {
      break;
    }
    steps.emplace_back(at, next);
    at = next;
  }
  return steps;
}

// Files below `root` whose names mark them as credentials; links are not followed.
std::vector<fs::path> credential_files_below(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
  std::size_t seen = 0;
  for (; !error && walk != fs::recursive_directory_iterator() && seen < credential_walk_limit;
       walk.increment(error), ++seen) {
    if (is_credential_file_name(walk->path().filename().string())) {
      found.push_back(walk->path());
      walk.disable_recursion_pending();
    }
  }
  return found;
}

}  // namespace

SandboxCommand sandbox_command(const SandboxPolicy& policy, std::vector<std::string> agent_args) {
  BwrapArgs args;
  args.list = bwrap_base_args();
  for (const auto& temp : policy.temp_folders) args.add({"--bind", (policy.session / "tmp").string(), temp.string()});
  // Emptied and made read-only last, so that what is shown inside them can still be made.
  std::vector<fs::path> emptied;
  if (is_folder(policy.home)) emptied.push_back(policy.home);
  for (const auto& hidden : policy.hidden) {
    const bool covered = std::ranges::any_of(policy.hidden, [&](const fs::path& other) {
      return other != hidden && lies_within(other, hidden);
    });
    if (covered || !entry_exists(hidden)) continue;
    if (is_folder(hidden)) {
      emptied.push_back(hidden);
    } else {
      mask(args, hidden);
    }
  }
  auto lies_in_any = [](const std::vector<fs::path>& places, const fs::path& path) {
    return std::ranges::any_of(places, [&](const fs::path& place) { return lies_within(place, path); });
  };
  auto is_writable = [&](const fs::path& path) { return std::ranges::find(policy.writable, path) != policy.writable.end(); };
  std::vector<fs::path> shown = policy.readable_folders;
  shown.insert(shown.end(), policy.writable.begin(), policy.writable.end());

  // A program is started by the path it was found at: its file is shown, and every link on the
  // way there that lies in a replaced place (the hidden home, the runtime folder, a temporary
  // folder) is made again, so the path still leads to the file and nothing else there is shown.
  // A link stays a link, so that a script started through it finds its package beside its real
  // path (Node resolves from there).
  const auto programs = started_programs(policy);
  std::vector<std::pair<fs::path, fs::path>> remade;
  for (const auto& [given, real] : programs) {
    for (const auto& step : links_to_file(given)) {
      const fs::path& link = step.first;
      const bool replaced = lies_in_any(emptied, link) || lies_in_any(policy.temp_folders, link);
      if (replaced && !lies_in_any(shown, link.parent_path())) remade.push_back(step);
    }
  }
  // The session's temporary folder outlives the turn, and a link made there again would be in the
  // way of the next turn's: the folder holding it is emptied for each turn instead.
  std::vector<fs::path> link_folders;
  for (const auto& [link, leads_to] : remade) {
    const fs::path folder = link.parent_path();
    const bool in_temp = std::ranges::any_of(policy.temp_folders, [&](const fs::path& temp) {
      return temp != folder && lies_within(temp, folder);
    });
    if (in_temp && !lies_in_any(emptied, folder) && !lies_in_any(link_folders, folder)) {
      std::erase_if(link_folders, [&](const fs::path& inner) { return lies_within(folder, inner); });
      link_folders.push_back(folder);
    }
  }
  emptied.insert(emptied.begin(), link_folders.begin(), link_folders.end());
  for (const auto& folder : emptied) args.add({"--tmpfs", folder.string()});

  for (const auto& folder : policy.readable_folders) {
    if (!is_writable(folder)) args.add({"--ro-bind-try", folder.string(), folder.string()});
  }
  for (const auto& [given, real] : programs) args.add({"--ro-bind-try", real.string(), real.string()});
  for (const auto& [link, leads_to] : remade) args.add({"--symlink", leads_to.string(), link.string()});
  auto is_shown = [&](const fs::path& path) { return lies_in_any(shown, path); };
  auto is_program = [&](const fs::path& file) {
    return std::ranges::any_of(programs, [&](const auto& program) {
      return file == program.first || file == program.second;
    });
  };
  for (const auto& file : policy.readable_files) {
    if (!is_program(file)) args.add({"--ro-bind-try", file.string(), file.string()});
  }
  for (const auto& folder : policy.writable) args.add({"--bind", folder.string(), folder.string()});

  // What is shown again must still not show credentials.
  for (const auto& location : policy.credential_locations) {
    if (entry_exists(location) && is_shown(location)) mask(args, location);
  }
  for (const fs::path& root : {policy.project, policy.session}) {
    if (!lies_within(policy.home, root)) continue;
    for (const auto& file : credential_files_below(root)) {
      const bool listed = std::ranges::any_of(policy.credential_locations,
                                              [&](const fs::path& location) { return lies_within(location, file); });
      if (!listed) mask(args, file);
    }
  }
  for (const auto& tool : policy.denied_tools) {
    if (entry_exists(tool)) args.add({"--ro-bind", "/dev/null", resolved(tool).string()});
  }
  // Last, so the folders shown inside them could still be made: writing into the hidden home or
  // runtime folder fails instead of landing in a throw-away folder.
  for (const auto& folder : emptied) args.add({"--remount-ro", folder.string()});
  for (const auto& name : policy.unset_env) args.add({"--unsetenv", name});
  args.add({"--chdir", policy.project.string(), "--", policy.executable.string()});
  args.list.insert(args.list.end(), std::make_move_iterator(agent_args.begin()),
                   std::make_move_iterator(agent_args.end()));
  return {std::string(bwrap_program), std::move(args.list), policy.env};
}

}  // namespace vorn
