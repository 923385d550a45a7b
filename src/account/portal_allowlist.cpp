/*
 * Decides whether a path may be called, by a JSON table embedded in the program. The table is
 * parsed once, on first use, into rules that stay unchanged and are shared by later calls. A path
 * first passes the length and character checks, which also guarantee the leading "/" that
 * splitting relies on; then its segments, without the query, must match a fixed path or an
 * open-ended rule. If the table cannot be read, every path is refused.
 */
#include "account/portal_allowlist.hpp"

#include "account/portal_url.hpp"
#include "core/embedded_file.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

// The table is copied into the program when it is built.
VORN_EMBED_FILE(vorn_portal_allowlist, VORN_PORTAL_ALLOWLIST);

namespace vorn {
namespace {

enum class SegmentKind { word, id, browser_id, free };

// `word` is set only for the kind `word`, which is compared literally; the other kinds test the
// segment's form.
struct SegmentRule {
  SegmentKind kind = SegmentKind::word;
  std::string word;
};
using PathRule = std::vector<SegmentRule>;

// Matches `prefix` followed by at least `at_least` segments of kind `rest`, the first of which
// must not be in `first_never`.
struct OpenEndedRule {
  PathRule prefix;
  SegmentKind rest = SegmentKind::free;
  std::size_t at_least = 0;
  std::vector<std::string> first_never;
};

struct AllowList {
  std::string refusal = "not an address the app may call";
  std::size_t max_bytes = 0;  // 0 refuses everything: what an unreadable table gives
  std::vector<std::string> forbidden_anywhere;
  std::vector<std::string> forbidden_before_query;
  char32_t lowest_code_point = 0;
  char32_t forbidden_low = 0;
  char32_t forbidden_high = 0;
  std::vector<PathRule> fixed;
  std::vector<OpenEndedRule> open_ended;
};

// Needs a text that starts with "/". Empty pieces are kept, so "/a/b/" gives "a", "b" and "", and
// a trailing slash does not match the path without it. The views point into the caller's text.
std::vector<std::string_view> split_segments(std::string_view path_part) {
  std::vector<std::string_view> segments;
  path_part.remove_prefix(1);  // the empty piece before the leading "/"
  for (;;) {
    const auto slash = path_part.find('/');
    segments.push_back(path_part.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path_part.remove_prefix(slash + 1);
  }
}

// Unknown names give nothing; the callers' `value()` then throws, which makes the whole table
// unreadable rather than dropping one rule.
std::optional<SegmentKind> kind_named(std::string_view name) {
  if (name == "id") return SegmentKind::id;
  if (name == "browser_id") return SegmentKind::browser_id;
  if (name == "free") return SegmentKind::free;
  return std::nullopt;
}

// A pattern segment that is a key of `classes` takes that class's kind; any other must appear in
// the path exactly as written.
PathRule compile(const Json& classes, std::string_view pattern) {
  PathRule rule;
  for (auto segment : split_segments(pattern)) {
    const auto found = classes.find(std::string(segment));
    if (found == classes.end()) {
      rule.push_back({SegmentKind::word, std::string(segment)});
    } else {
      rule.push_back({kind_named(found->get<std::string>()).value(), {}});
    }
  }
  return rule;
}

// A missing key or wrong type throws, so a half-filled list never leaves this function.
AllowList read_table(const Json& table) {
  AllowList list;
  const auto& characters = table.at("characters");
  list.refusal = table.at("refusal").get<std::string>();
  list.forbidden_anywhere = characters.at("forbidden_anywhere").get<std::vector<std::string>>();
  list.forbidden_before_query = characters.at("forbidden_before_query").get<std::vector<std::string>>();
  list.lowest_code_point = characters.at("lowest_code_point").get<char32_t>();
  list.forbidden_low = characters.at("forbidden_code_points").at(0).get<char32_t>();
  list.forbidden_high = characters.at("forbidden_code_points").at(1).get<char32_t>();
  const auto& classes = table.at("segment_classes");
  for (const auto& pattern : table.at("paths")) list.fixed.push_back(compile(classes, pattern.get<std::string>()));
  for (const auto& rule : table.at("open_ended")) {
    list.open_ended.push_back({compile(classes, rule.at("prefix").get<std::string>()),
                               kind_named(rule.at("rest").get<std::string>()).value(),
                               rule.at("at_least").get<std::size_t>(),
                               rule.at("first_never").get<std::vector<std::string>>()});
  }
  list.max_bytes = characters.at("max_bytes").get<std::size_t>();
  return list;
}

// A static local is initialised once even when threads race for it, and is only read afterwards.
const AllowList& allow_list() {
  static const AllowList list = [] {
    const std::string_view text = VORN_EMBEDDED_TEXT(vorn_portal_allowlist);
    const auto table = parse_json_strict(text);
    if (!table) return AllowList{};
    try {
      return read_table(*table);
    } catch (const std::exception&) {
      return AllowList{};
    }
  }();
  return list;
}

// The next code point of valid UTF-8; none for a broken sequence.
std::optional<char32_t> next_code_point(std::string_view& text) {
  const auto lead = static_cast<unsigned char>(text.front());
  // The lead byte's high bits give the length; 0 stands for a byte that cannot start a sequence.
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length > text.size()) return std::nullopt;
  // The shift leaves a mask for the lead byte's payload: for length 2, 0x7F >> 2 is 0x1F. The
  // bytes C3 A9 give 3, then 3 << 6 | 0x29, which is 0xE9.
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (next & 0x3F);
  }
  text.remove_prefix(length);
  return code;
}

bool contains_any(std::string_view text, const std::vector<std::string>& pieces) {
  return std::ranges::any_of(pieces, [&](const std::string& piece) { return text.find(piece) != std::string_view::npos; });
}

bool characters_allowed(const AllowList& list, std::string_view path) {
  // The size is in bytes, not characters. Testing for empty first is what makes `front()` valid.
  if (path.empty() || path.size() > list.max_bytes || path.front() != '/') return false;
  if (contains_any(path, list.forbidden_anywhere)) return false;
  // Covers the query as well; the forbidden range includes both of its ends.
  for (auto rest = path; !rest.empty();) {
    const auto code = next_code_point(rest);
    if (!code || *code < list.lowest_code_point || (*code >= list.forbidden_low && *code <= list.forbidden_high)) {
      return false;
    }
  }
  // These pieces are forbidden only before the first "?", so a query may contain them.
  return !contains_any(path.substr(0, path.find('?')), list.forbidden_before_query);
}

bool segment_matches(SegmentKind kind, std::string_view segment, std::string_view word = {}) {
  switch (kind) {
    case SegmentKind::word: return segment == word;
    case SegmentKind::id: return is_safe_id(segment);
    case SegmentKind::browser_id: return is_browser_id(segment);
    // Dot segments are refused because address handling could resolve them into a different path.
    case SegmentKind::free: return !segment.empty() && segment != "." && segment != "..";
  }
  return false;
}

// Extra segments are accepted here; callers that need an exact length compare the sizes
// themselves.
bool prefix_matches(const PathRule& rule, std::span<const std::string_view> segments) {
  if (segments.size() < rule.size()) return false;
  for (std::size_t i = 0; i < rule.size(); ++i) {
    if (!segment_matches(rule[i].kind, segments[i], rule[i].word)) return false;
  }
  return true;
}

bool listed(const AllowList& list, std::span<const std::string_view> segments) {
  const auto fixed = [&](const PathRule& rule) { return rule.size() == segments.size() && prefix_matches(rule, segments); };
  if (std::ranges::any_of(list.fixed, fixed)) return true;
  return std::ranges::any_of(list.open_ended, [&](const OpenEndedRule& rule) {
    // With a prefix of 2 and `at_least` 1, a path of 2 segments fails and one of 3 goes on. The
    // length test also keeps the `subspan` below in range.
    if (segments.size() < rule.prefix.size() + rule.at_least || !prefix_matches(rule.prefix, segments)) return false;
    const auto tail = segments.subspan(rule.prefix.size());
    // The tail can be empty when `at_least` is 0, so it is tested before `front()`.
    if (!tail.empty() && std::ranges::find(rule.first_never, tail.front()) != rule.first_never.end()) return false;
    return std::ranges::all_of(tail, [&](std::string_view segment) { return segment_matches(rule.rest, segment); });
  });
}

}  // namespace

// For "/a/b?x=1" the rules see only "a" and "b"; the query has passed the character checks alone.
bool portal_path_allowed(std::string_view path) {
  const auto& list = allow_list();
  if (!characters_allowed(list, path)) return false;
  const auto segments = split_segments(path.substr(0, path.find('?')));
  return listed(list, segments);
}

ApiError portal_path_refusal() {
  return make_api_error(403, allow_list().refusal);
}

}  // namespace vorn
