/*
 * Runs approval_summary over a hand-built form record and inspects the record afterwards, because
 * the function edits its argument in place. With true as the second argument, card numbers in
 * field values and in the button's value are replaced, the page shrinks to its origin, the title
 * is emptied and words are added to odd. With false the record must stay equal to a copy taken
 * before the call.
 */
#include "engine/approval_summary.hpp"

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

// The page address has a port, a path, a query and a fragment, so a test can tell which parts
// survive. The one word already in odd shows that later words are appended to the list.
Json person_record(Json fields) {
  return Json{{"page", "https://shop.test:8443/checkout?id=9#pay"},
              {"title", "Checkout"},
              {"has_form", true},
              {"action", "https://shop.test:8443/pay"},
              {"method", "post"},
              {"enctype", "application/x-www-form-urlencoded"},
              {"fields", std::move(fields)},
              {"button", {{"tag", "button"}, {"value", "4111111111111111"}}},
              {"secret_filled", false},
              {"odd", Json::array({"target"})}};
}

TEST(ApprovalSummary, OnThePersonsPageHidesCardsAndThePage) {
  auto record = person_record(Json::array({Json::array({"card", "4111 1111 1111 1111", "text", "Card"}),
                                           Json::array({"name", "Ann", "text", ""})}));
  approval_summary(record, true);
  EXPECT_EQ(record["fields"][0][1], "(card number hidden)");
  EXPECT_EQ(record["fields"][1][1], "Ann");
  EXPECT_EQ(record["button"]["value"], "(card number hidden)");
  EXPECT_EQ(record["page"], "https://shop.test:8443");
  EXPECT_EQ(record["title"], "");
  EXPECT_EQ(record["odd"], Json::array({"target", "person_typed", "persons_page"}));
  // Members keep their places.
  EXPECT_EQ(record.begin().key(), "page");
  // Alphabetical order would put action first and button second, so this holds only while Json
  // keeps insertion order and the summary assigns to existing members.
  EXPECT_EQ(std::next(record.begin()).key(), "title");
  // A second pass adds no word twice.
  approval_summary(record, true);
  EXPECT_EQ(record["odd"], Json::array({"target", "person_typed", "persons_page"}));
}

TEST(ApprovalSummary, EmptyValuesAreNotTreated) {
  // One entry has an empty value and the other has no value item at all; neither may count as
  // typed text or break the pass.
  auto record = person_record(Json::array({Json::array({"a", "", "text", ""}), Json::array({"b"})}));
  record["button"] = "not an object";
  record["odd"] = "not a list";
  record["page"] = "about:blank";
  approval_summary(record, true);
  // A string stood here before, so the summary has to replace it with a fresh list.
  EXPECT_EQ(record["odd"], Json::array({"persons_page"}));
  // about:blank has no host to name, so nothing is left of it.
  EXPECT_EQ(record["page"], "");
}

TEST(ApprovalSummary, LeavesTheAssistantsOwnPageAlone) {
  auto record = person_record(Json::array({Json::array({"card", "4111111111111111", "text", ""})}));
  const auto before = record;
  approval_summary(record, false);
  EXPECT_EQ(record, before);
  // A record that is no object passes through unchanged, even with true.
  Json not_object = Json::array({1});
  approval_summary(not_object, true);
  EXPECT_EQ(not_object, Json::array({1}));
}

}  // namespace
}  // namespace vorn::engine
