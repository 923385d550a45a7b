#pragma once
// Agent output lines read in place: each adapter keeps one parser, whose buffers serve every line,
// and walks the parsed document directly. Only what an event keeps (a tool's input) is copied out
// into a Json value.
#include "core/json.hpp"

// Debian's library is built with threads, and the classes differ without them.
#ifndef SIMDJSON_THREADS_ENABLED
#define SIMDJSON_THREADS_ENABLED 1
#endif
#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn {

// One value of a parsed line; valid until its reader reads the next line.
class JsonView {
 public:
  class Iterator {
   public:
    Iterator() = default;
    explicit Iterator(simdjson::dom::array::iterator at) : at_(at) {}
    JsonView operator*() const { return JsonView(*at_); }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    simdjson::dom::array::iterator at_;
  };

  explicit JsonView(simdjson::dom::element element) : element_(element) {}
  // JSON null, standing in for a member that is missing.
  static JsonView null();

  bool is_object() const { return element_.type() == simdjson::dom::element_type::OBJECT; }
  bool is_array() const { return element_.type() == simdjson::dom::element_type::ARRAY; }
  bool is_string() const { return element_.type() == simdjson::dom::element_type::STRING; }
  bool is_number() const;
  // The boolean true; false for anything else.
  bool is_true() const;
  // The text of a JSON text; empty for anything else.
  std::string_view text() const;
  // An integer (no fraction or exponent) of at most 64 bits, as written.
  std::optional<std::uint64_t> non_negative_integer() const;
  std::optional<std::int64_t> negative_integer() const;
  std::optional<double> number() const;
  // An object's member; of a name given twice, the last (as Json's own reading keeps it).
  std::optional<JsonView> member(std::string_view name) const;
  bool empty() const;  // an array without elements

  // The elements of an array; nothing for any other value.
  Iterator begin() const;
  Iterator end() const;

  // A copy of the value, as Json's own reading of its text would give it.
  Json to_json() const;

 private:
  simdjson::dom::element element_;
};

class JsonLineReader {
 public:
  // The line as one JSON object; nothing for a blank line, another JSON value or broken JSON.
  std::optional<JsonView> object_line(std::string_view line);

 private:
  simdjson::dom::parser parser_;
};

}  // namespace vorn
