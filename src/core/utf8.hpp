#pragma once
// UTF-8 text taken from bytes that arrive in pieces, and cut by characters rather than bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

// Moves the longest prefix of `bytes` that is UTF-8 into the result. A character cut at the end
// stays behind for the next piece; a sequence that can never become UTF-8 becomes U+FFFD, so it
// cannot hold back the rest of the stream.
std::string take_utf8(std::string& bytes);

// The first `count` characters of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace vorn
