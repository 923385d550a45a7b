// The three agents' output lines, fed one after another to one adapter as a turn would.
#include "workspace/adapters/agent_adapter.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto agent = static_cast<vorn::Agent>(data[0] % 3);
  auto adapter = vorn::make_agent_adapter(agent, {"/home/person/project", "/private/home/person/project"});
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    adapter->on_line(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return 0;
}
