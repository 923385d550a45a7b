#pragma once
// The last step on a submission record before the person is asked to approve it: on a page that
// belongs to the person, card numbers are hidden and the page is named by its origin alone.
#include "core/json.hpp"

namespace vorn::engine {

// `for_the_person`: the record's tab is gone, the person has the browser now, or the tab shows
// the person's own page. Members of unexpected types are passed over; nothing fails.
void approval_summary(Json& record, bool for_the_person);

// Adds a word to the record's `odd` list (once; the list is not sorted again).
void add_odd(Json& record, std::string_view word);
// Whether the record's `odd` list holds the word.
bool record_says(const Json& record, std::string_view word);

}  // namespace vorn::engine
