#pragma once
// The service's record of the browser feature per assistant: GET and PUT
// /api/portal/agents/{agent}/mac-browser. A PUT turns it on or off for this computer.
#include "standin/standin.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vorn::standin {

struct BrowserSwitch {
  bool on = false;
  bool this_device = false;
  bool connected = false;
  std::optional<std::string> device;
};

class BrowserSwitchService {
 public:
  BrowserSwitchService(Server& server, const std::vector<std::string>& agents);
  static std::string path(const std::string& agent) { return "/api/portal/agents/" + agent + "/mac-browser"; }
  void set(const std::string& agent, BrowserSwitch record);
  BrowserSwitch get(const std::string& agent) const;

 private:
  struct Shared {
    mutable std::mutex lock;
    std::map<std::string, BrowserSwitch> records;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vorn::standin
