// Installs the offered update over the file named by the third argument and restarts into it,
// as the application does, writing each stop it is asked to make on standard output.
//   update_install_probe <manifest address> <public key> <install target>
#include "app/updates.hpp"
#include "update_app.hpp"

#include <unistd.h>

#include <string>

namespace {

void say(std::string line) {
  line += '\n';
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::filesystem::path target = argv[3];
  vorn::ExitStops stops;
  stops.stop_all_sessions = [](vorn::AppState&) { say("stop_all_sessions"); };
  stops.stop_all_terminals = [](vorn::AppState&) { say("stop_all_terminals"); };
  vorn::testing::UpdateApp update(argv[1], argv[2], std::move(stops), target.parent_path());
  auto result = update.run(vorn::install_update(update.app, update.state(), target));
  say(result ? "returned without restarting" : "failed: " + result.error());
  return 1;
}
