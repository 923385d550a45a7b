#pragma once
// Ending one turn: what it left running, the mount points it made and its record folder
// (turn_processes.hpp) go with it, the person is told how it ended, and `session.ended` comes last.
#include "core/agent.hpp"
#include "workspace/session_runner.hpp"

#include <deque>
#include <filesystem>
#include <string>

namespace vorn {

// Codex's own sandbox mounts over some folders of the project, making each that is missing and
// removing it after the command; a command cut short leaves it behind, where by its name alone it
// could be a folder of the person's. So a Codex turn makes the missing ones itself before Codex
// starts and notes each, by device and inode, in the turn's record folder `record`; only a folder
// noted there and still empty is removed after the turn, or at the next start after a killed run.
// Nothing is made when the note cannot be written.
void make_agent_mount_points(Agent agent, const std::filesystem::path& folder, const std::filesystem::path& record);
void remove_made_mount_points(const std::filesystem::path& record);

// What ends a turn's record folder (turn_processes.hpp): the mount points it made go, then the
// record itself.
void end_turn_record(const std::filesystem::path& record);

// Ends what the turn left running: its child's group (a keeper's session and what lies below it)
// and whatever carries the turn's mark in another group or session or after being orphaned.
void end_what_the_turn_left(TurnRun& run);

// What the runner saw of the turn once its child was reaped.
struct TurnOutcome {
  int status = 0;  // the child's wait status
  bool turn_completed = false;
  bool stop_requested = false;
  std::deque<std::string> stderr_tail;
};

// The turn's last steps: what it left is ended, an abnormal end is told as an `error`, a Claude
// Code conversation is written back, the session is freed for its next turn, the turn's resources
// are released, and `session.ended` is emitted.
void finish_turn(TurnRun& run, const TurnOutcome& outcome);

}  // namespace vorn
