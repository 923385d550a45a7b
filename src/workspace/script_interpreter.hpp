#pragma once
// The program a script's first line names to run it: the sandbox shows it to the turn as it shows
// the agent, since an agent that is a Node script cannot start without its Node.
#include <filesystem>
#include <optional>
#include <string>

namespace vorn {

// For a file starting "#!", the interpreter it names; through `env`, the named program as the
// search path finds it (as `env` inside the turn will). Nothing for a file that is not a script,
// or whose interpreter cannot be found.
std::optional<std::filesystem::path> script_interpreter(const std::filesystem::path& program,
                                                        const std::string& search_path);

}  // namespace vorn
