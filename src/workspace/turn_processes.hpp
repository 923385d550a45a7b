#pragma once
// Every process a turn starts carries the turn's mark in its environment, so that ending the turn
// reaches the processes that left its process group or session (Claude Code runs each shell
// command in a session of its own) and those orphaned when the agent exited. A terminal command
// is marked the same way, so that stopping it reaches them too; what it leaves after it ended by
// itself is the person's.
//
// A mark can be dropped (`env -i`, a daemon that cleans its environment), so a turn without the
// sandbox also runs under the turn keeper (src/turn_keeper.cpp), a child subreaper that nothing
// started below it can leave; should the keeper itself be killed, what it held is ended with its
// session (platform/session_sweep.hpp).
#include "platform/child_process.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vorn {

// The turn keeper's program: beside this executable, else where this build put it; nothing when
// neither is there.
std::optional<std::filesystem::path> turn_keeper_program();

// Runs the command under the turn keeper when there is one; answers whether it does.
bool run_under_turn_keeper(ChildCommand& command);

// The environment variable that carries the mark.
inline constexpr const char* turn_mark_variable = "VORN_TURN";

// A mark no other turn or command has.
std::string new_turn_mark();

// Kills every process of this user whose environment carries `mark` and reaps those that are this
// process's children; returns once none is left alive, or after a bounded number of rounds.
void end_marked_processes(const std::string& mark);

// The folder that holds one record folder for each running turn and terminal command of this
// instance, noting what of it must not outlast it (its mark, its keeper, the mount points a turn
// made, turn_end.hpp), so that a later start can end it should this instance be killed before it
// ends. A start ends only what these records name: never a process by a mark alone, which any
// command the person starts from the terminal carries too, and which lives on after that command.
std::filesystem::path turn_records(const std::filesystem::path& cache_dir);

// A new record folder noting `mark`, made before anything carries the mark; an empty path without
// a cache folder. Nothing is noted when the cache cannot be written.
std::filesystem::path new_turn_record(const std::filesystem::path& cache_dir, const std::string& mark);

// Notes in the record folder the turn keeper `keeper` by its id and start time.
void record_turn_keeper(const std::filesystem::path& record, pid_t keeper);

// Ends what a record notes of a run this instance no longer runs: the keeper (when that process
// still runs: the same id with the same start time, so never a later process given the id) with
// its session and everything below it, then every process carrying the noted mark.
void end_recorded_processes(const std::filesystem::path& record);

}  // namespace vorn
