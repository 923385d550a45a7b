#pragma once
// The scripts every page and frame gets before its own: one takes away every way to open a
// socket that request interception cannot see, one puts the same rule into the document's content
// policy, one keeps referrers to the page's own site, and one judges the engine's real presses
// before any listener of the page.
#include <string>
#include <string_view>

namespace vorn::engine {

std::string_view socket_removal_script();

// The content policy that leaves a context only the connections request interception pauses: no
// WebSocket of any scheme, whatever script runs there. The browser enforces it in every worker
// context itself, attached to the engine or not, and however its birth raced a navigation: a
// worker from a blob: or data: address inherits it from its creator, and one from a web address
// gets it on its script's response (the interception's response stage).
inline constexpr std::string_view connection_policy = "connect-src http: https: blob: data:";
// Adds `connection_policy` to the document before any of its own scripts runs, through a meta
// element that is taken out again at once: the policy stays, the page's tree is as it came.
std::string_view connection_policy_script();
std::string_view referrer_meta_script();
// The press judge of the page's own world, armed and asked through events named `name` and a
// suffix, dispatched by the press guard: "-arm" on the control (cancelled: armed), then "-reached"
// and "-missed" (cancelled when the press's start reached the control, or missed it and was
// cancelled whole), and "-end".
std::string press_judge_script(std::string_view name);

}  // namespace vorn::engine
