#pragma once
// The login search path: the user's login shell's PATH merged with this process's PATH and the
// usual install folders, computed once per process. Every local child gets it as PATH and the
// agents are looked up in it.
#include "core/agent.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// What the computation reads from the environment.
struct LoginPathInputs {
  std::optional<std::string> shell;  // SHELL
  std::optional<std::string> path;   // PATH
  std::optional<std::filesystem::path> home;
};

LoginPathInputs login_path_inputs_from_environment();

// SHELL when it is an absolute path, else the account's shell from the user database, else
// /bin/sh.
std::string login_shell(const std::optional<std::string>& shell_variable);

// Runs the login shell (at most 4 seconds) and merges. Only absolute entries are kept: a
// relative one would resolve inside whatever folder a child works in.
std::string compute_login_path(const LoginPathInputs& inputs);

// The process-wide value; the first caller computes it and every other caller waits for that
// one computation.
const std::string& login_path();
// Starts the computation on a thread of its own, for start-up.
void start_login_path();

// The first entry of the search path holding a regular file of that name with an execute bit set
// (links followed).
std::optional<std::filesystem::path> find_executable(std::string_view name, const std::string& search_path);
// The first entry of the search path holding a regular file named after the agent with an
// execute bit set (links followed).
std::optional<std::filesystem::path> find_agent_executable(Agent agent, const std::string& search_path);

}  // namespace vorn
