#pragma once
// The shared start of the engine's operation tests on a real Chromium: a rig whose current tab is
// ready, operations by name, pages of the fixture site, their controls and the page's own values.
#include "engine/snapshot.hpp"
#include "engine/support/engine_rig.hpp"

#include <gtest/gtest.h>

namespace vorn::testing {

class RigTest : public ::testing::Test {
 protected:
  EngineRig rig;

  void SetUp() override { ASSERT_NE(rig.current_tab(), 0u); }

  Json answer(std::string_view name, const Json& fields = Json::object(), std::optional<std::string> upload = std::nullopt) {
    return rig.operation(name, fields, std::move(upload)).answer;
  }
  // Opens a page of the fixture site made of `body`; its reading.
  Json show(const std::string& path, const std::string& body) {
    Json opened = rig.open_page(path, body);
    EXPECT_EQ(opened["ok"], true) << opened.dump();
    return opened["view"];
  }
  // The control of a reading whose text or name is `label`, as {ref, fp}.
  static Json control(const Json& view, const std::string& label) {
    for (const auto& record : view["elements"])
      if (record["text"] == label || record["name"] == label)
        return Json{{"ref", record["ref"]}, {"fp", engine::fingerprint(record)}};
    ADD_FAILURE() << "no control " << label << " in " << view.dump();
    return Json{{"ref", 1}, {"fp", ""}};
  }
  // A value of the page's own world; null, with the test failed, when there is no current page or
  // the engine has ended (Chromium gone): neither is read through as if it answered. It fails
  // without stopping the test, as the EXPECT it usually stands in does.
  Json page_value(const std::string& expression) {
    std::string session;
    try {
      session = rig.current_session();
    } catch (const std::exception& missing) {
      ADD_FAILURE() << "no page to read " << expression << ": " << missing.what();
      return Json();
    }
    auto value = rig.evaluate(session, expression);
    return value ? *value : Json();
  }
};

}  // namespace vorn::testing
