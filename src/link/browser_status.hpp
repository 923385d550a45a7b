#pragma once
// The browser on this computer as the interface's panel shows it: what was found, what the link
// says, and the service's record of the feature for one assistant.
#include "browserhost/chromium_find.hpp"
#include "core/api_error.hpp"
#include "core/json.hpp"
#include "core/problem.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct AppState;
struct Settings;

// The service's record of one feature of this computer for one assistant.
struct DeviceSwitch {
  std::optional<std::string> device;  // the computer that has it
  bool on = false;
  bool this_device = false;
  bool connected = false;
  bool operator==(const DeviceSwitch&) const = default;
};

// Nothing unless an object with the three booleans as JSON booleans.
std::optional<DeviceSwitch> read_device_switch(const Json& value);
Json device_switch_json(const std::optional<DeviceSwitch>& record);

// The sentence for a failed request to turn a feature on or off at the service.
std::string switch_error_text(const ApiError& error);

// The last answer about the browser feature, reused for a few seconds.
struct BrowserSwitchRecord {
  std::string server;
  std::string assistant;
  std::chrono::steady_clock::time_point fetched;
  DeviceSwitch record;
};

struct LocalBrowserStatus {
  std::vector<FoundBrowser> others;
  std::optional<FoundBrowser> chrome;
  std::optional<std::string> session;
  std::optional<Problem> problem;
  bool connected = false;
  bool assistant_here = false;
  bool in_use = false;
};

// Blocking while no link runs: the browsers are searched for then.
LocalBrowserStatus browser_status(AppState& st);

Json browser_status_json(const LocalBrowserStatus& local, const Settings& settings,
                         const std::optional<DeviceSwitch>& vorn, const std::optional<std::string>& notice);

// The problem of a kind the link's status reports, with its sentence.
Problem browser_problem(std::string_view kind, std::string_view failure = {});

}  // namespace vorn
