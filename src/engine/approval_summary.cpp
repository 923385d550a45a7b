#include "engine/approval_summary.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "engine/card_numbers.hpp"
#include "engine/tabs.hpp"

namespace vorn::engine {

namespace {

constexpr std::size_t max_address = 4000;

std::string page_origin(std::string_view page) { return web_origin(first_characters(page, max_address)); }

}  // namespace

void approval_summary(Json& record, bool for_the_person) {
  if (!record.is_object() || !for_the_person) return;

  bool treated = false;
  auto fields = record.find("fields");
  if (fields != record.end() && fields->is_array()) {
    for (auto& entry : *fields) {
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
  if (treated) add_odd(record, "person_typed");

  auto page = record.find("page");
  record["page"] = page != record.end() && page->is_string() ? page_origin(page->get_ref<const std::string&>()) : "";
  record["title"] = "";
  add_odd(record, "persons_page");
}

void add_odd(Json& record, std::string_view word) {
  auto odd = record.find("odd");
  if (odd == record.end() || !odd->is_array()) {
    record["odd"] = Json::array({word});
    return;
  }
  if (std::ranges::find(*odd, Json(word)) == odd->end()) odd->push_back(word);
}

bool record_says(const Json& record, std::string_view word) {
  auto odd = record.is_object() ? record.find("odd") : record.end();
  return record.is_object() && odd != record.end() && odd->is_array() && std::ranges::find(*odd, Json(word)) != odd->end();
}

}  // namespace vorn::engine
