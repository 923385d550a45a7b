#pragma once
// What the dedicated browser is given: its command line and the preferences written into a new
// profile before it starts.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// The switches every launch gets, before the profile, proxy and extra switches. The sign-in
// address names `browser_sign_in_host`, which the guard refuses, so sign-in can never start.
const std::vector<std::string>& fixed_chrome_switches();

// The whole command line without the executable: the fixed switches, the profile folder, the
// proxy with the loopback bypass (left out when there is no proxy, which only tests ask for),
// the extra switches in order, and "about:blank" as the first page.
std::vector<std::string> chrome_args(const std::filesystem::path& profile, const std::optional<std::string>& proxy,
                                     const std::vector<std::string>& extra);

// The compact JSON of <profile>/Default/Preferences: downloads into the profile's own Downloads
// folder, no password manager, autofill, sign-in or network prediction.
std::string chrome_preferences(const std::filesystem::path& profile);

}  // namespace vorn
