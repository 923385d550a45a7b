#pragma once
// The service's Files switches: per assistant, GET and PUT /api/portal/agents/{id}/mac-files, the
// switch held by at most one computer. Every signed request counts as coming from this computer;
// a test can hand the switch to another one, or take the routes down.
#include "standin/standin.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vorn::standin {

class FilesService {
 public:
  FilesService(Server& server, std::string this_device);

  struct Switch {
    bool on = false;
    std::optional<std::string> device;  // who holds it
    std::uint32_t folders = 0;
  };
  void add_assistant(const std::string& id);
  // Another computer holds the switch; this computer's PUTs no longer move it.
  void held_elsewhere(const std::string& id, const std::string& device);
  Switch get(const std::string& id) const;
  // Every request of the routes answers 503 until `false` again.
  void set_down(bool down);

  static std::string path(const std::string& id) { return "/api/portal/agents/" + id + "/mac-files"; }

 private:
  Json answer(const Switch& s) const;
  Server& server_;
  std::string this_device_;
  mutable std::mutex lock_;
  std::map<std::string, Switch> switches_;
  bool down_ = false;
};

}  // namespace vorn::standin
