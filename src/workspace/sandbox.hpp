#pragma once
// The sandbox of one agent turn as a policy record: what the agent may write, the real home
// hidden except for a few tool folders and git files, credential stores masked, system tools it
// may not start, the session bus and runtime folder hidden, a temporary folder of the session's
// own, and the private-home environment.
// The record is applied with bubblewrap.
#include "core/json.hpp"
#include "workspace/credential_files.hpp"
#include "platform/child_process.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct SandboxInputs {
  std::filesystem::path executable;  // the agent's executable as found
  std::filesystem::path project;     // the chosen folder
  std::filesystem::path session;     // the session folder
  std::optional<std::filesystem::path> home;         // HOME
  std::optional<std::filesystem::path> runtime_dir;  // XDG_RUNTIME_DIR
  std::optional<std::string> session_bus;            // DBUS_SESSION_BUS_ADDRESS
  std::vector<std::filesystem::path> named_files;    // files the agent's command line names
  std::optional<std::filesystem::path> interpreter;  // what the agent's script names to run it, as found
};

// HOME, XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS of this process.
SandboxInputs sandbox_inputs_from_environment(std::filesystem::path executable, std::filesystem::path project,
                                              std::filesystem::path session);

struct SandboxPolicy {
  std::filesystem::path executable;           // as given
  std::filesystem::path executable_resolved;  // links resolved
  std::optional<std::filesystem::path> interpreter;           // as found
  std::optional<std::filesystem::path> interpreter_resolved;  // links resolved
  std::filesystem::path project;              // resolved
  std::filesystem::path session;              // as given
  std::filesystem::path home;                 // resolved; hidden behind an empty folder
  std::vector<std::filesystem::path> writable;      // project, private home, cache and temporary folder
  std::vector<std::filesystem::path> temp_folders;  // show the session's temporary folder inside
  std::vector<std::filesystem::path> readable_folders;  // shown again inside the hidden home (with the
                                                        // agent's installed package)
  std::vector<std::filesystem::path> readable_files;    // the agent and its interpreter first
  std::vector<std::filesystem::path> credential_locations;  // never readable, wherever exposed
  std::string credential_name_pattern;  // files below home matching it are never readable
  std::vector<std::filesystem::path> denied_tools;
  std::vector<std::filesystem::path> exec_denied;  // temporary folders (see README: not enforced)
  std::vector<std::filesystem::path> hidden;       // runtime folder, session bus socket
  std::vector<std::string> unset_env;
  EnvPairs env;  // the private home's variables, added to the child's environment
};

SandboxPolicy sandbox_policy(const SandboxInputs& inputs);
Json sandbox_policy_json(const SandboxPolicy& policy);

// The case-blind pattern of credential file names below `home`.
std::string credential_name_pattern(const std::filesystem::path& home);

// What a turn starts instead of the agent: bubblewrap, its arguments, then the agent with its own.
struct SandboxCommand {
  std::string program;
  std::vector<std::string> args;
  EnvPairs env;
};
SandboxCommand sandbox_command(const SandboxPolicy& policy, std::vector<std::string> agent_args);

}  // namespace vorn
