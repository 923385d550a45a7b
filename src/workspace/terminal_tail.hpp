#pragma once
// What the window was sent of one command, kept in the same bounds as the window keeps it (its last
// 2,000 lines, at most 400,000 bytes): a page loaded again while the command runs, or while what it
// left still prints below its exit, is handed it, so that the command's terminal shows it again.
#include "core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace vorn {

struct TailLimits {
  std::size_t lines = 2'000;
  std::size_t bytes = 400'000;
};

struct TerminalTail {
  struct Piece {
    std::string stream;  // "stdout", "stderr", or "exit" where the command's exit was shown
    std::string data;
    std::size_t lines = 0;
  };
  std::string folder_id;
  std::string command;
  std::string account;  // whose page ran it: only that account's pages are handed it or may stop it
  std::deque<Piece> pieces;
  std::size_t lines = 0;
  std::size_t bytes = 0;
  std::size_t left_out_lines = 0;
  bool left_out = false;
  std::uint64_t sent = 0;  // the number of the last output event sent (`seq`)
  std::uint64_t started = 0;  // orders the commands of a folder as they were started
  Json exit;  // the exit event's `code` and `stopped` once it was sent, else null
  TailLimits limits;
};

// Keeps `data` (valid UTF-8) as the output event numbered `tail.sent + 1`, cut from the front to
// the limits (whole lines first, a longer line inside at a character's start); answers its number.
std::uint64_t keep_output(TerminalTail& tail, std::string_view stream, std::string_view data);

// Keeps the exit event, sent now: below what was sent before it, above what the command left prints.
void keep_exit(TerminalTail& tail, Json code, bool stopped);

// The command as `terminal_list` answers it.
Json tail_json(const TerminalTail& tail, std::string_view term_id);

}  // namespace vorn
