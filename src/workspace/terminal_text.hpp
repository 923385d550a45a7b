#pragma once
// What of a command's output the window is sent: its text as UTF-8, with each run of what is not
// text (bytes that are no character, control characters) shown as one replacement mark, as a
// terminal shows nothing of a NUL. A binary printed by mistake (`cat` of a program) is mostly such
// runs; sent one mark per byte, each escaped in JSON, it cost the window many times its text.
// Tabs, line ends, carriage returns, and the escape and bell that colour and title sequences are
// made of stay, for the page to make plain.
#include <string>
#include <string_view>

namespace vorn {

std::string shown_output(std::string_view bytes);

}  // namespace vorn
