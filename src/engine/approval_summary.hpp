#pragma once
// The last step on a submission record before the person is asked to approve it: on a page that
// belongs to the person, card numbers are hidden and the page is named by its origin alone.
#include <optional>
#include <set>
#include <string>

#include "core/json.hpp"

namespace vorn::engine {

// `for_the_person`: the record's tab is gone, the person has the browser now, or the tab shows
// the person's own page. Members of unexpected types are passed over; nothing fails.
void approval_summary(Json& record, bool for_the_person);

// Adds a word to the record's `odd` list (once; the list is not sorted again).
void add_odd(Json& record, std::string_view word);
// Takes the submitting control's own entry out of the record's fields; whether it had one.
bool drop_button_entry(Json& record);
// What names the submitting control's own entry on its form (action and name), when there is one.
std::optional<std::string> button_entry_key(const Json& record);
// A page seen to leave that entry out of its post (`dropped` holds its key) gets a record without
// it, which says so ("button_dropped"): what the person approves is what a click there sends.
void show_dropped_button(Json& record, const std::set<std::string>& dropped);
// Whether the record's `odd` list holds the word.
bool record_says(const Json& record, std::string_view word);

}  // namespace vorn::engine
