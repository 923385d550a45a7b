// The notification service of a desktop session, for the window tests: on the session bus it shows
// nothing, prints "shown ID TITLE" for every note it is asked to show, and presses a note's button
// when a line "press ID ACTION" arrives on its standard input. It ends when its input closes.
#include "notes/fake_notification_daemon.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

int main() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) {
    std::fprintf(stderr, "no session bus\n");
    return 1;
  }
  vorn::testing::FakeNotificationDaemon service(address);
  std::printf("ready\n");
  std::fflush(stdout);
  std::thread([&service] {
    for (std::size_t shown = 0;; ) {
      const auto notes = service.wait_for(shown + 1);
      for (; shown < notes.size(); ++shown) std::printf("shown %u %s\n", notes[shown].id, notes[shown].title.c_str());
      std::fflush(stdout);
    }
  }).detach();
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb, action;
    std::uint32_t id = 0;
    if (words >> verb >> id >> action && verb == "press") service.press(id, action);
  }
  std::fflush(stdout);
  std::_Exit(0);
}
