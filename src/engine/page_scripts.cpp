/*
 * Turns script files embedded in the program into the text the engine runs in pages. Each embedded
 * script passes through assemble, which replaces its include markers with shared parts, and the
 * result is kept in a function-local static, so this work happens once, on the first call.
 * Functions returning a view point into that static string; the two building a complete expression
 * return a new string per call.
 */
#include "engine/page_scripts.hpp"

#include <map>

#include "core/embedded_file.hpp"

namespace vorn::engine {

VORN_EMBED_FILE(vorn_page_script_common, VORN_PAGE_SCRIPT_COMMON);
VORN_EMBED_FILE(vorn_page_script_snapshot, VORN_PAGE_SCRIPT_SNAPSHOT);
VORN_EMBED_FILE(vorn_page_script_submission_record, VORN_PAGE_SCRIPT_SUBMISSION_RECORD);
VORN_EMBED_FILE(vorn_page_script_act, VORN_PAGE_SCRIPT_ACT);
VORN_EMBED_FILE(vorn_page_script_read, VORN_PAGE_SCRIPT_READ);
VORN_EMBED_FILE(vorn_page_script_press_guard, VORN_PAGE_SCRIPT_PRESS_GUARD);
VORN_EMBED_FILE(vorn_page_script_clearing, VORN_PAGE_SCRIPT_CLEARING);
VORN_EMBED_FILE(vorn_page_script_pictures, VORN_PAGE_SCRIPT_PICTURES);
VORN_EMBED_FILE(vorn_page_script_file_input_lookup, VORN_PAGE_SCRIPT_FILE_INPUT_LOOKUP);
VORN_EMBED_FILE(vorn_page_script_form_chain, VORN_PAGE_SCRIPT_FORM_CHAIN);

namespace {

// A script names the shared parts it needs with /*@include name*/; they are written in place so
// that every script stays one self-contained function.
std::string assemble(std::string_view script) {
  // Names must match a key exactly, with no space before the closing marker, because at() throws
  // on an unknown one. Inserted parts are not searched again, so a marker inside a part would stay
  // as a plain comment.
  static const std::map<std::string_view, std::string_view> parts = {
      {"common", VORN_EMBEDDED_TEXT(vorn_page_script_common)},
      {"snapshot", VORN_EMBEDDED_TEXT(vorn_page_script_snapshot)},
      {"submission_record", VORN_EMBEDDED_TEXT(vorn_page_script_submission_record)},
  };
  constexpr std::string_view open = "/*@include ";
  std::string text;
  std::size_t at = 0;
  for (auto found = script.find(open); found != std::string_view::npos; found = script.find(open, at)) {
    auto end = script.find("*/", found);
    text.append(script.substr(at, found - at));
    text.append(parts.at(script.substr(found + open.size(), end - found - open.size())));
    at = end + 2;
  }
  text.append(script.substr(at));
  return text;
}

}  // namespace

std::string read_script(std::size_t elements, std::size_t text) {
  // Only the two numbers change between calls, and digits need no escaping inside the expression.
  static const std::string function = assemble(VORN_EMBEDDED_TEXT(vorn_page_script_read));
  return "(" + function + ")(" + std::to_string(elements) + ", " + std::to_string(text) + ")";
}

std::string_view act_script() {
  static const std::string text = assemble(VORN_EMBEDDED_TEXT(vorn_page_script_act));
  return text;
}

std::string_view press_guard_script() {
  static const std::string text = assemble(VORN_EMBEDDED_TEXT(vorn_page_script_press_guard));
  return text;
}

std::string_view clearing_script() {
  static const std::string text = assemble(VORN_EMBEDDED_TEXT(vorn_page_script_clearing));
  return text;
}

// The parentheses make the function declaration an expression, which can then be called.
std::string clearing_expression() { return "(" + std::string(clearing_script()) + ")()"; }

std::string_view pictures_script() {
  static const std::string text = assemble(VORN_EMBEDDED_TEXT(vorn_page_script_pictures));
  return text;
}

std::string_view file_input_lookup_script() {
  static const std::string text = assemble(VORN_EMBEDDED_TEXT(vorn_page_script_file_input_lookup));
  return text;
}

std::string_view form_chain_script() {
  static const std::string text = assemble(VORN_EMBEDDED_TEXT(vorn_page_script_form_chain));
  return text;
}



}  // namespace vorn::engine
