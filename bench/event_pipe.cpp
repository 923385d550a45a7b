// The agent event pipeline as a filter: agent output lines on standard input become session event
// envelopes, one JSON line each, on standard output, as a turn delivers them to the interface.
// bench/run holds it against `jq -c .` on the same lines.
//
//   event_pipe claude|codex|opencode < lines > events
#include "core/json_append.hpp"
#include "workspace/adapters/agent_adapter.hpp"

#include <cstdio>
#include <iostream>
#include <string>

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
  for (std::string line; std::getline(std::cin, line);) {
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
  return 0;
}
