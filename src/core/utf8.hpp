#pragma once
// UTF-8 text rules shared by every reader of outside bytes: validity and lossy repair, Unicode
// white space, lines, counting and cutting by characters, and text taken from bytes that arrive
// in pieces.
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

// Moves the longest prefix of `bytes` that is UTF-8 into the result. A character cut at the end
// stays behind for the next piece; a sequence that can never become UTF-8 becomes U+FFFD, so it
// cannot hold back the rest of the stream.
std::string take_utf8(std::string& bytes);

// Lower case by Unicode's own mappings, the same in every locale: a rule about names must not
// change with the person's language (a Turkish locale would lower "I" to a dotless "ı"). Bytes
// that are not UTF-8 are kept as they are, ASCII letters among them lowered.
std::string utf8_lower(std::string_view text);
// The one spelling searches compare in: lower case as above, final sigma as sigma, composed
// (NFC). Only the stretches holding a character that composition could change are normalised,
// so plain and precomposed text costs one pass. Written into `out` so that a caller folding many
// texts keeps one buffer.
void utf8_fold_into(std::string_view text, std::string& out);
// The same fold appended to `out`. Text cut just before ASCII bytes folds piece by piece to what
// it folds to whole, since no character composes with an ASCII one before it.
void utf8_fold_onto(std::string_view text, std::string& out);
std::string utf8_fold(std::string_view text);
// The composed form (NFC), so that "é" typed as one character and as "e" plus an accent compare
// equal; text that is not UTF-8 is returned as it is.
std::string utf8_nfc(std::string_view text);

// A-Z lowered, every other byte kept: the same in every locale (std::tolower leaves "I" as it is
// under a Turkish one). For names of protocols, headers and extensions.
std::string lower_ascii(std::string_view text);

// The length of the run of ASCII bytes `text` starts with (all of it for ASCII text).
std::size_t ascii_prefix(std::string_view text);

// Where UTF-8 stops being valid: the length of the longest valid prefix, and whether what follows
// it is only the start of a character cut by the end of the bytes (rather than an invalid one).
struct Utf8Prefix {
  std::size_t valid = 0;
  bool cut_at_end = false;
};
Utf8Prefix utf8_valid_prefix(std::string_view bytes);

// The first `count` characters of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace vorn
