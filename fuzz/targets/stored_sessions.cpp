// Claude Code's stored conversations: any file where a transcript is looked for lists with a
// title and loads as events, without failing.
#include "core/json.hpp"
#include "workspace/claude_sessions.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view id = "0b5b6f3e-8a51-4d7c-9e2a-1f4c3d2b1a09";

struct Fixture {
  fs::path home, folder, transcript;
  Fixture() {
    const fs::path root = fs::temp_directory_path() / ("vorn-fuzz-sessions-" + std::to_string(::getpid()));
    fs::remove_all(root);
    home = root / "home";
    folder = root / "project";
    fs::create_directories(folder);
    const auto dirs = vorn::claude_project_dirs(home, folder);
    fs::create_directories(dirs.front());
    transcript = dirs.front() / (std::string(id) + ".jsonl");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  std::ofstream(fixture.transcript, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                              static_cast<std::streamsize>(size));
  const auto listed = vorn::list_claude_sessions(fixture.home, fixture.folder);
  if (size > 0 && (listed.size() != 1 || listed.front().title.empty())) std::abort();
  auto loaded = vorn::load_claude_session(fixture.home, fixture.folder, id);
  if (!loaded) std::abort();
  // What is shown is JSON the interface can read.
  vorn::dump_compact(vorn::loaded_claude_session_json(*loaded));
  return 0;
}
