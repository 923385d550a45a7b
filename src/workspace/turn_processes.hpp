#pragma once
// Every process a turn starts carries the turn's mark in its environment, so that ending the turn
// reaches the processes that left its process group or session (Claude Code runs each shell
// command in a session of its own) and those orphaned when the agent exited. A terminal command
// carries no mark: it is its process group, and what it moved out of that group is the person's.
//
// A mark can be dropped (`env -i`, a daemon that cleans its environment), so a turn without the
// sandbox also runs under the turn keeper (src/turn_keeper.cpp), a child subreaper that nothing
// started below it can leave; should the keeper itself be killed, what it held is ended with its
// session (platform/session_sweep.hpp).
#include "platform/child_process.hpp"

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// The turn keeper's program: beside this executable, else where this build put it; nothing when
// neither is there.
std::optional<std::filesystem::path> turn_keeper_program();

// Runs the command under the turn keeper when there is one, the turn's `mark` among the keeper's
// arguments so that a record can prove the keeper is the turn's; answers whether it does.
bool run_under_turn_keeper(ChildCommand& command, const std::string& mark);

// The environment variable that carries the mark.
inline constexpr const char* turn_mark_variable = "VORN_TURN";

// A mark no other turn or command has.
std::string new_turn_mark();

// Kills every process of this user whose environment carries `mark` and reaps those that are this
// process's children; returns once none is left alive, or after a bounded number of rounds.
void end_marked_processes(const std::string& mark);

// The folder that holds one record folder for each running turn and terminal command of this
// instance, noting what of it must not outlast it (a turn's mark and keeper, the mount points it
// made, turn_end.hpp; a command's shell), so that a later start can end it should this instance be
// killed before it ends. A start ends only what these records name: never a process by a mark
// alone, and never a command's group once its shell ended, since what is left then is the person's.
std::filesystem::path turn_records(const std::filesystem::path& cache_dir);

// A new record folder noting the turn's `mark`, made before anything carries the mark; an empty
// path without a cache folder. Nothing is noted when the cache cannot be written.
std::filesystem::path new_turn_record(const std::filesystem::path& cache_dir, const std::string& mark);

// Notes in the record folder the turn keeper `keeper` by its id and start time.
void record_turn_keeper(const std::filesystem::path& record, pid_t keeper);

// Gives a terminal command's shell, before it is started, the proof its record notes; answers it.
std::string carry_run_proof(ChildCommand& command);

// A new record folder noting a terminal command's shell `shell`, which leads the command's process
// group, by its id, start time and the `proof` it carries, sealed with a key kept in the cache
// folder; an empty path without a cache folder or once the shell is gone.
std::filesystem::path new_command_record(const std::filesystem::path& cache_dir, pid_t shell,
                                         const std::string& proof);

// A record is the outside world too (any process of the person's user can write the cache): each
// note is read as a regular file of at most `limit` bytes, no link followed and nothing else (a
// FIFO, a device) opened. Nothing when the note is absent; otherwise the error says what it is.
std::expected<std::optional<std::string>, std::string> read_record_note(const std::filesystem::path& record,
                                                                        const char* name, std::size_t limit);

// A record that cannot be read as it was written is dropped, and the log says so.
void log_dropped_record(const std::filesystem::path& record, const std::string& why);

// The instance that made the record, while it still runs; nothing for this one or a record that
// names none.
std::optional<pid_t> running_instance(const std::filesystem::path& record);

struct DroppedRecord {
  std::filesystem::path record;
  std::string why;
};

// Ends what each record notes of a run this instance no longer runs, each only while it still runs
// (the same id with the same start time, so never a later process given the id) and proves that
// this application started it: the keeper with its session and everything below it, then every
// process carrying the turn's mark; a command's process group while its shell runs, stopped with a
// grace (SIGTERM, then SIGKILL to what is left of the group once `stop_grace` has passed; the
// commands of all records wait out one grace together), and over once nothing of those groups
// runs. Init, this process and its ancestors, and any group or session they belong to, are never
// signalled. A record with a note that is unreadable, or names a process that
// fails its proof, ends nothing and is answered with why.
std::vector<DroppedRecord> end_recorded_processes(const std::vector<std::filesystem::path>& records);

}  // namespace vorn
