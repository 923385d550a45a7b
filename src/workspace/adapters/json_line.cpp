#include "workspace/adapters/json_line.hpp"

#include "core/json_depth.hpp"
#include "core/utf8.hpp"

namespace vorn {

using simdjson::dom::element_type;

JsonView JsonView::null() {
  // A document of its own that nothing parses into again.
  static simdjson::dom::parser parser;
  static const simdjson::dom::element value = parser.parse(std::string_view("null")).value_unsafe();
  return JsonView(value);
}

bool JsonView::is_number() const {
  auto type = element_.type();
  return type == element_type::INT64 || type == element_type::UINT64 || type == element_type::DOUBLE;
}

bool JsonView::is_true() const {
  return element_.type() == element_type::BOOL && element_.get_bool().value_unsafe();
}

std::string_view JsonView::text() const {
  return is_string() ? element_.get_string().value_unsafe() : std::string_view();
}

std::optional<std::uint64_t> JsonView::non_negative_integer() const {
  if (element_.type() == element_type::UINT64) return element_.get_uint64().value_unsafe();
  if (element_.type() != element_type::INT64) return std::nullopt;
  std::int64_t value = element_.get_int64().value_unsafe();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

std::optional<std::int64_t> JsonView::negative_integer() const {
  if (element_.type() != element_type::INT64) return std::nullopt;
  std::int64_t value = element_.get_int64().value_unsafe();
  if (value >= 0) return std::nullopt;
  return value;
}

std::optional<double> JsonView::number() const {
  if (!is_number()) return std::nullopt;
  return element_.get_double().value_unsafe();
}

std::optional<JsonView> JsonView::member(std::string_view name) const {
  if (!is_object()) return std::nullopt;
  std::optional<JsonView> found;
  // A local: the result's value_unsafe() refers into the result, which the loop would outlive.
  const simdjson::dom::object object = element_.get_object().value_unsafe();
  for (auto field : object) {
    if (field.key == name) found = JsonView(field.value);
  }
  return found;
}

bool JsonView::empty() const {
  return !(begin() != end());
}

JsonView::Iterator JsonView::begin() const {
  if (!is_array()) return {};
  return Iterator(element_.get_array().value_unsafe().begin());
}

JsonView::Iterator JsonView::end() const {
  if (!is_array()) return {};
  return Iterator(element_.get_array().value_unsafe().end());
}

Json JsonView::to_json() const {
  switch (element_.type()) {
    case element_type::OBJECT: {
      Json out = Json::object();
      const simdjson::dom::object object = element_.get_object().value_unsafe();
      // Assigned by name, so a name given twice keeps its first place and its last value.
      for (auto field : object) out[std::string(field.key)] = JsonView(field.value).to_json();
      return out;
    }
    case element_type::ARRAY: {
      Json out = Json::array();
      for (JsonView element : *this) out.push_back(element.to_json());
      return out;
    }
    case element_type::STRING: return Json(std::string(text()));
    case element_type::BOOL: return Json(is_true());
    case element_type::NULL_VALUE: return Json(nullptr);
    case element_type::DOUBLE: return Json(element_.get_double().value_unsafe());
    default:
      // Json keeps every non-negative integer unsigned.
      if (auto value = non_negative_integer()) return Json(*value);
      return Json(element_.get_int64().value_unsafe());
  }
}

std::optional<JsonView> JsonLineReader::object_line(std::string_view line) {
  // A byte-order mark may open a line; Json's own reading skips it.
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  if (line.starts_with(byte_order_mark)) line.remove_prefix(byte_order_mark.size());
  std::string_view trimmed = trim_unicode_space(line);
  if (trimmed.empty() || nested_deeper_than(trimmed, max_json_depth)) return std::nullopt;
  simdjson::dom::element root;
  auto error = parser_.parse(trimmed.data(), trimmed.size()).get(root);
  if (error == simdjson::NUMBER_ERROR) {
    // An integer beyond 64 bits: Json reads it as a floating-point number, which the parser then
    // takes from Json's own writing of the line. Rare enough for the detour.
    auto lenient = parse_json_lenient(trimmed);
    if (!lenient) return std::nullopt;
    const std::string rewritten = lenient->dump();
    error = parser_.parse(rewritten).get(root);
  }
  if (error != simdjson::SUCCESS) return std::nullopt;
  JsonView value(root);
  if (!value.is_object()) return std::nullopt;
  return value;
}

}  // namespace vorn
