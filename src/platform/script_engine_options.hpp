#pragma once
// The options of the web process's JavaScript engine. WebKit's web process takes them from the
// environment it inherits from this process, so they are set there before the first web process
// starts; they are the window's own, so no program started for the person inherits them.
#include <string_view>

namespace vorn {

// Sets each option the environment does not already give (a person's own setting stands).
void set_script_engine_options();

// Whether `name` is a variable that set_script_engine_options added to this process.
bool added_script_engine_option(std::string_view name);

}  // namespace vorn
