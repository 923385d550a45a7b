// The agent event pipeline as a filter: agent output lines on standard input become session event
// envelopes, one JSON line each, on standard output, as a turn delivers them to the interface.
// bench/run holds it against `jq -c .` on the same lines. The input is read whole first; the time
// from its first line to the last event written goes to standard error as {"ms": N}, so the
// figure is the pipeline's own and not this program's start.
//
//   event_pipe claude|codex|opencode < lines > events
#include "core/json_append.hpp"
#include "workspace/adapters/agent_adapter.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  const std::string name = argc == 2 ? argv[1] : "";
  vorn::Agent agent;
  if (name == "claude") agent = vorn::Agent::claude;
  else if (name == "codex") agent = vorn::Agent::codex;
  else if (name == "opencode") agent = vorn::Agent::opencode;
  else {
    std::fprintf(stderr, "usage: event_pipe claude|codex|opencode < lines\n");
    return 2;
  }
  std::ios::sync_with_stdio(false);
  auto adapter = vorn::make_agent_adapter(agent, {"/home/user/work/project"});
  vorn::SessionEnvelope envelope;
  envelope.session_id = "bench";
  envelope.source = name;
  // One output buffer for every event: each is written straight into it, so a long message's
  // growing text costs no fresh allocation per event.
  std::string out;
  const std::string input(std::istreambuf_iterator<char>(std::cin), {});
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < input.size();) {
    std::size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    const std::string_view line(input.data() + at, end - at);
    at = end + 1;
    for (auto& event : adapter->on_line(line)) {
      envelope.seq += 1;
      envelope.event = std::move(event);
      vorn::append_compact(vorn::session_envelope_json(envelope), out);
      out += '\n';
    }
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  std::fprintf(stderr, "{\"ms\": %.1f}\n", took.count());
  return 0;
}
