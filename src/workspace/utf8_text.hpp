#pragma once
// Text rules for what agents and their transcripts write: lossy UTF-8, Unicode white space,
// and line splitting that drops the empty piece after a final line break.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

bool is_valid_utf8(std::string_view bytes);
// Each invalid sequence (its longest invalid prefix) becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Unicode White_Space at either end removed.
std::string_view trim_unicode_space(std::string_view text);
// The non-empty runs between Unicode White_Space characters.
std::vector<std::string_view> split_unicode_space(std::string_view text);

// Split at "\n"; a "\r" ending a line is removed; no empty last line after a final "\n".
std::vector<std::string_view> text_lines(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t utf8_char_count(std::string_view text);

}  // namespace vorn
