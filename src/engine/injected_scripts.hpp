#pragma once
// The scripts every page and frame gets before its own: one takes away every way to open a
// socket that request interception cannot see, one keeps referrers to the page's own site, one
// tells whether a submit the engine pressed left the page anything to do later, and one judges
// the engine's real presses before any listener of the page.
#include <string>
#include <string_view>

namespace vorn::engine {

std::string_view socket_removal_script();
std::string_view referrer_meta_script();
// The submit watch of the page's own world, answering through events named `name` and a suffix:
// "-arm" (dispatched just before the engine's press), then "-idle" and "-open", cancelled when the
// submit the press made has left the page nothing scheduled, or is still being watched.
std::string submit_watch_script(std::string_view name);
// The press judge of the page's own world, armed and asked through events named `name` and a
// suffix, dispatched by the press guard: "-arm" on the control (cancelled: armed), then "-reached"
// and "-missed" (cancelled when the press's start reached the control, or missed it and was
// cancelled whole), and "-end".
std::string press_judge_script(std::string_view name);

}  // namespace vorn::engine
