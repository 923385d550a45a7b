/*
 * Turns the short error codes of browser operations into the JSON answers sent back for them. An
 * OpError carries a code and, in its extras, an optional detail; browser_error_answer looks up the
 * code's fixed sentence and puts sentence, code and extras into one object. Two constant tables
 * hold the vocabulary, and known_browser_error checks a code and detail against them. Nothing here
 * changes after start-up, so calls may come in any order.
 */
#include "engine/browser_error.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace vorn::engine {

namespace {

// The size is spelled out: one row too many doesn't compile, while a size set too high leaves
// empty pairs at the end, and an empty code would then count as known. No sentence may be exactly
// "failed", the word that marks a code as not found.
constexpr std::array<std::pair<std::string_view, std::string_view>, 28> error_sentences{{
    {"action_failed", "the browser couldn't do it"},
    {"address_refused", "the address was refused"},
    {"bad_request", "a field is missing, too long or of the wrong kind"},
    {"busy", "busy"},
    {"changed", "the control isn't the one shown"},
    {"check_failed", "the page couldn't be checked"},
    {"control", "the control is gone, or several are like it"},
    {"for_the_person", "the form may hold what the person typed: it is theirs to send"},
    {"front_failed", "the window couldn't be brought forward"},
    {"handed", "the person has the browser"},
    {"launch_failed", "Chrome couldn't be started"},
    {"load_failed", "the page couldn't be loaded"},
    {"locked", "the browser is locked: only the address asked for may load"},
    {"locked_link", "the page is locked: only its own links on its own site are followed"},
    {"moved", "the page is at another address than approved"},
    {"needs_approval", "the form leaves only as a send the person approved"},
    {"no_control", "no control has that number now"},
    {"no_history", "there is no page to go back to"},
    {"no_page", "there is no web page open"},
    {"no_session", "no such session"},
    {"not_handed", "the person doesn't have the browser"},
    {"not_left", "it didn't leave as approved"},
    {"not_sent", "it couldn't be sent"},
    {"rate_limited", "too many in a short time"},
    {"submission", "what the form would send isn't what was approved"},
    {"too_big", "over the limit"},
    {"unsupported", "not supported by the browser on this computer yet"},
    {"used", "that approval was already carried out"},
}};

// Every detail an answer may carry, by code; any other code carries none. A load failure's
// detail is the network's own error text, so load_failed takes any.
constexpr std::array<std::pair<std::string_view, std::string_view>, 51> error_details{{
    {"action_failed", "act"}, {"action_failed", "back"}, {"action_failed", "capture"},
    {"action_failed", "disabled"}, {"action_failed", "editor"}, {"action_failed", "history"},
    {"action_failed", "lock"}, {"action_failed", "locked"}, {"action_failed", "metrics"},
    {"action_failed", "navigating"},
    {"action_failed", "new_tab"}, {"action_failed", "no_form"}, {"action_failed", "no_option"},
    {"action_failed", "no_world"}, {"action_failed", "not_a_field"}, {"action_failed", "not_a_select"},
    {"action_failed", "not_accepted"}, {"action_failed", "not_editable"}, {"action_failed", "not_reached"},
    {"action_failed", "not_multiple"},
    {"action_failed", "slipped"}, {"action_failed", "snapshot"}, {"action_failed", "threw"}, {"action_failed", "timeout"},
    {"bad_request", "not_whole"},
    {"check_failed", "act"}, {"check_failed", "listeners"}, {"check_failed", "lock"},
    {"check_failed", "navigating"}, {"check_failed", "no_world"}, {"check_failed", "timeout"},
    {"load_failed", "*"},
    {"needs_approval", "posted"}, {"needs_approval", "question"},
    {"not_left", "no_request"}, {"not_left", "not_matched"},
    {"not_sent", "address_refused"}, {"not_sent", "button"}, {"not_sent", "custom"}, {"not_sent", "encoding"},
    {"not_sent", "enter"},
    {"not_sent", "file"}, {"not_sent", "invalid"},
    {"not_sent", "navigating"},
    {"not_sent", "no_field"}, {"not_sent", "no_folder"}, {"not_sent", "no_form"}, {"not_sent", "script"},
    {"not_sent", "submit"}, {"not_sent", "timeout"},
    {"submission", "secret_filled"},
}};

// Bounds details that come from outside the table, such as the free text load_failed may carry.
constexpr std::size_t detail_characters = 200;

}  // namespace

OpError OpError::plain(std::string_view code) { return OpError{code}; }

// The pair isn't looked up in error_details here, so a new detail needs its own row there before
// known_browser_error accepts it.
OpError OpError::with_detail(std::string_view code, std::string_view detail) {
  OpError error{code};
  error.extras["detail"] = first_characters(detail, detail_characters);
  return error;
}

// Codes match exactly, case included. The view returned points at a string literal, so it stays
// valid after the call.
std::string_view browser_error_sentence(std::string_view code) {
  for (const auto& [known, sentence] : error_sentences)
    if (known == code) return sentence;
  return "failed";
}

// For example, "not_sent" with "file" is known, "busy" with "file" isn't, and "busy" with an empty
// detail is.
bool known_browser_error(std::string_view code, std::string_view detail) {
  if (browser_error_sentence(code) == "failed") return false;
  if (detail.empty()) return true;
  return std::ranges::any_of(error_details, [&](const auto& row) {
    // The "*" counts only as the row's own value: passed in as a detail, it matches no code but
    // load_failed.
    return row.first == code && (row.second == detail || row.second == "*");
  });
}

// A "not_sent" error with detail "file" becomes error "it couldn't be sent", code "not_sent",
// detail "file".
Json browser_error_answer(std::string_view code, const Json& extras) {
  Json answer = Json::object();
  answer["error"] = browser_error_sentence(code);
  answer["code"] = code;
  // Extras that aren't an object, null included, add nothing. They are written last, so a key
  // named "error" or "code" among them would replace the value set above.
  if (extras.is_object())
    for (const auto& [key, value] : extras.items()) answer[key] = value;
  return answer;
}

Json browser_error_answer(const OpError& error) { return browser_error_answer(error.code, error.extras); }

}  // namespace vorn::engine
