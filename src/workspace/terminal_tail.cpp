/*
 * Keeps the end of one command's output as a queue of pieces, one per unbroken stretch of a
 * stream, and turns it into JSON. New text joins at the back and excess leaves at the front, with
 * the line and byte totals following both. The exit takes its place in the same queue.
 */
#include "workspace/terminal_tail.hpp"

#include <algorithm>

namespace vorn {

namespace {

std::size_t newlines(std::string_view text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

// Where the first `count` lines of `text` end (just after their last line feed).
std::size_t after_lines(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  // `count` must not exceed the line feeds in `text`: a failed find gives npos, and npos + 1 wraps
  // to 0.
  for (std::size_t seen = 0; seen < count; ++seen) at = text.find('\n', at) + 1;
  return at;
}

bool continues_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::uint64_t keep_output(TerminalTail& tail, std::string_view stream, std::string_view data) {
  const std::size_t lines = newlines(data);
  if (!tail.pieces.empty() && tail.pieces.back().stream == stream) {
    tail.pieces.back().data += data;
    tail.pieces.back().lines += lines;
  } else {
    tail.pieces.push_back({std::string(stream), std::string(data), lines});
  }
  tail.lines += lines;
  tail.bytes += data.size();
  // Each pass cuts only the front piece, then the excess is worked out anew: 3 lines over with 2
  // in the first piece drops it whole, and the next pass looks for 1 more.
  while (!tail.pieces.empty() && (tail.lines > tail.limits.lines || tail.bytes > tail.limits.bytes)) {
    auto& first = tail.pieces.front();
    const std::size_t excess_lines = tail.lines > tail.limits.lines ? tail.lines - tail.limits.lines : 0;
    const std::size_t excess_bytes = tail.bytes > tail.limits.bytes ? tail.bytes - tail.limits.bytes : 0;
    std::size_t cut = excess_lines == 0                ? 0
                      : first.lines >= excess_lines ? after_lines(first.data, excess_lines)
                                                    : first.data.size();
    // When the line cut frees too few bytes, it grows to the byte excess, then past any character
    // it would split.
    if (cut < excess_bytes) {
      cut = std::min(first.data.size(), excess_bytes);
      while (cut < first.data.size() && continues_character(first.data[cut])) ++cut;
    }
    const std::size_t gone_lines = newlines(std::string_view(first.data).substr(0, cut));
    tail.lines -= gone_lines;
    tail.bytes -= cut;
    tail.left_out_lines += gone_lines;
    tail.left_out = true;
    if (cut == first.data.size()) {
      tail.pieces.pop_front();
    } else {
      first.data.erase(0, cut);
      first.lines -= gone_lines;
    }
  }
  return ++tail.sent;
}

void keep_exit(TerminalTail& tail, Json code, bool stopped) {
  // Its own stream name keeps later output from joining what came before the exit; `sent` numbers
  // output events only, so it stays.
  tail.pieces.push_back({"exit", "", 0});
  tail.exit = Json{{"code", std::move(code)}, {"stopped", stopped}};
}

Json tail_json(const TerminalTail& tail, std::string_view term_id) {
  Json output = Json::array();
  for (const auto& piece : tail.pieces)
    output.push_back(piece.stream == "exit" ? Json{{"stream", "exit"}} : Json{{"stream", piece.stream}, {"data", piece.data}});
  return Json{{"term_id", term_id},
              {"folder_id", tail.folder_id},
              {"command", tail.command},
              {"seq", tail.sent},
              {"left_out", tail.left_out},
              {"left_out_lines", tail.left_out_lines},
              {"output", std::move(output)},
              {"exit", tail.exit}};
}

}  // namespace vorn
