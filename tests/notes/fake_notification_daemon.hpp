#pragma once
// A private session bus (a real dbus-daemon) and a small notification service on it that records
// what it is asked to show and presses buttons on request; a second connection can send the same
// signals as an impostor.
#include "platform/child_process.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::testing {

class PrivateBus {
 public:
  PrivateBus();  // throws when the bus cannot be started
  const std::string& address() const { return address_; }

 private:
  Child daemon_;
  std::string address_;
};

struct ShownNote {
  std::uint32_t id = 0;
  std::string title;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label, ...
};

class FakeNotificationDaemon {
 public:
  explicit FakeNotificationDaemon(const std::string& bus_address);
  ~FakeNotificationDaemon();

  // Waits until at least `count` notes were shown (at most 20 seconds).
  std::vector<ShownNote> wait_for(std::size_t count);
  // The service presses a button of a note it shows.
  void press(std::uint32_t id, const std::string& action);
  // Another connection on the bus sends the same signal.
  void press_as_impostor(std::uint32_t id, const std::string& action);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::testing
