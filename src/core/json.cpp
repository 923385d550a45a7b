#include "core/json.hpp"
#include "core/json_append.hpp"
#include "core/json_depth.hpp"
#include "core/utf8.hpp"

#include <set>

namespace vorn {

bool nested_deeper_than(std::string_view text, std::size_t levels) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > levels) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

namespace {

// The one call of the library's reader. Its reader takes a NUL byte for the end of the input
// wherever it stands, so a text with "garbage" after a NUL would read as the value before it: a
// NUL is never part of JSON (inside a string it must be escaped), so such a text is refused here.
Json parse_whole(std::string_view text, const Json::parser_callback_t& watch) {
  if (text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
}

}  // namespace

std::optional<Json> parse_json_lenient(std::string_view text, std::size_t depth_limit) {
  if (nested_deeper_than(text, depth_limit)) return std::nullopt;
  Json value = parse_whole(text, nullptr);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
  // Checked before parsing: the library copies nested values recursively while it builds them.
  if (nested_deeper_than(text, max_json_depth)) return std::unexpected("not valid JSON: nested too deeply");
  // nlohmann keeps the last of repeated keys; the parser callback sees every key first.
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  std::string repeated_key;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second && !repeated) {
          repeated = true;
          repeated_key = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  Json value = parse_whole(text, watch);
  if (value.is_discarded()) return std::unexpected("not valid JSON");
  if (repeated) return std::unexpected("duplicate field `" + repeated_key + "`");
  return value;
}

std::expected<std::vector<const Json*>, std::string> record_members(const Json& value,
                                                                    std::span<const std::string_view> names) {
  std::vector<const Json*> members;
  if (value.is_array()) {
    if (value.size() != names.size()) return std::unexpected("expected " + std::to_string(names.size()) + " values");
    for (const auto& element : value) members.push_back(&element);
    return members;
  }
  if (!value.is_object()) return std::unexpected("expected an object");
  for (auto name : names) {
    auto found = value.find(std::string(name));
    if (found == value.end()) return std::unexpected("missing field `" + std::string(name) + "`");
    members.push_back(&*found);
  }
  return members;
}

std::expected<std::size_t, std::string> read_unit_variant(const Json& value, std::span<const std::string_view> names) {
  std::string expected;
  for (std::size_t i = 0; i < names.size(); ++i) expected += (i ? ", `" : "`") + std::string(names[i]) + "`";
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = value.begin().key();
  } else {
    return std::unexpected("invalid type: expected one of " + expected);
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  // The name is quoted cut short: it may be as long as the whole text it came in.
  return std::unexpected("unknown variant `" + first_characters(name, 40) + "`, expected one of " + expected);
}

std::optional<std::string> json_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::uint64_t> json_unsigned(const Json& value) {
  // nlohmann stores every non-negative integer literal as unsigned; fractions, exponents and
  // numbers beyond 64 bits arrive as floating point and are refused here.
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

std::string dump_compact(const Json& value) {
  std::string out;
  append_compact(value, out);
  return out;
}

void append_compact(const Json& value, std::string& out) {
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace vorn
