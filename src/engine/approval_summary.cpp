/*
 * Edits submission records in place as JSON. A field entry is an array with its name first, its
 * value second and, for the submitting control, "button" third; the "odd" list collects words
 * about the record. The summary hides card numbers and cuts the page down to its origin, while the
 * button functions find, name and remove the control's entry, all through one shared search.
 */
#include "engine/approval_summary.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "engine/card_numbers.hpp"
#include "engine/tabs.hpp"

namespace vorn::engine {

namespace {

// Counted in characters, so the cut never splits one.
constexpr std::size_t max_address = 4000;

std::string page_origin(std::string_view page) { return web_origin(first_characters(page, max_address)); }

}  // namespace

void approval_summary(Json& record, bool for_the_person) {
  if (!record.is_object() || !for_the_person) return;

  bool treated = false;
  auto fields = record.find("fields");
  if (fields != record.end() && fields->is_array()) {
    for (auto& entry : *fields) {
      // Empty values are skipped, so a form with nothing filled in isn't marked "person_typed".
      if (!entry.is_array() || entry.size() < 2 || !entry[1].is_string() || entry[1].get_ref<const std::string&>().empty())
        continue;
      entry[1] = hide_card_numbers(entry[1].get_ref<const std::string&>());
      treated = true;
    }
  }
  auto button = record.find("button");
  if (button != record.end() && button->is_object()) {
    auto value = button->find("value");
    if (value != button->end() && value->is_string()) *value = hide_card_numbers(value->get_ref<const std::string&>());
  }
  // Set by any non-empty text value, even one that held no card number.
  if (treated) add_odd(record, "person_typed");

  auto page = record.find("page");
  record["page"] = page != record.end() && page->is_string() ? page_origin(page->get_ref<const std::string&>()) : "";
  record["title"] = "";
  add_odd(record, "persons_page");
}

// A missing "odd", or one that isn't an array, is replaced by a new list holding just this word.
void add_odd(Json& record, std::string_view word) {
  auto odd = record.find("odd");
  if (odd == record.end() || !odd->is_array()) {
    record["odd"] = Json::array({word});
    return;
  }
  if (std::ranges::find(*odd, Json(word)) == odd->end()) odd->push_back(word);
}

namespace {

// Where the record's own entry of its submitting control stands in its fields; none without one.
std::optional<std::size_t> button_entry(const Json& record) {
  auto fields = record.is_object() ? record.find("fields") : record.end();
  if (!record.is_object() || fields == record.end() || !fields->is_array()) return std::nullopt;
  for (std::size_t at = 0; at < fields->size(); ++at) {
    const Json& entry = (*fields)[at];
    // The first match wins: in [["q","x","text"],["go","1","button"]] the result is 1.
    if (entry.is_array() && entry.size() >= 3 && entry[2] == "button" && entry[0].is_string()) return at;
  }
  return std::nullopt;
}

}  // namespace

bool drop_button_entry(Json& record) {
  auto at = button_entry(record);
  if (!at) return false;
  record["fields"].erase(*at);
  return true;
}

std::optional<std::string> button_entry_key(const Json& record) {
  auto at = button_entry(record);
  auto action = record.find("action");
  if (!at || action == record.end() || !action->is_string()) return std::nullopt;
  // Action "/pay" and entry name "go" give "/pay", a line break, then "go".
  return action->get<std::string>() + "\n" + record["fields"][*at][0].get<std::string>();
}

// The key is built before the entry is dropped, since the entry's name is part of it.
void show_dropped_button(Json& record, const std::set<std::string>& dropped) {
  auto key = button_entry_key(record);
  if (!key || !dropped.contains(*key)) return;
  drop_button_entry(record);
  add_odd(record, "button_dropped");
}

bool record_says(const Json& record, std::string_view word) {
  auto odd = record.is_object() ? record.find("odd") : record.end();
  return record.is_object() && odd != record.end() && odd->is_array() && std::ranges::find(*odd, Json(word)) != odd->end();
}

}  // namespace vorn::engine
