#include "account/tokens.hpp"
#include "core/agent.hpp"
#include "core/json.hpp"
#include "core/json_depth.hpp"
#include "ground/settings.hpp"
#include "shell/channel.hpp"
#include "support/fixtures.hpp"
#include "workspace/adapters/agent_adapter.hpp"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// An array nested `levels` deep, so the whole value is `levels` + 1 deep inside an object.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The shape that used to overflow the stack: a deep value followed by another key.
std::string deep_then_key(std::string_view before) {
  return "{" + std::string(before) + "\"deep\":" + nested(20'000) + ",\"after\":1}";
}

}  // namespace

TEST(JsonDepth, EveryReaderRefusesADeepTextAndKeepsRunning) {
  EXPECT_FALSE(parse_json_strict(deep_then_key("")).has_value());
  EXPECT_FALSE(parse_json_lenient(deep_then_key("")).has_value());

  // The command channel.
  const std::string call = deep_then_key(R"("key":"k","name":"app_state","args":{},)");
  EXPECT_EQ(shell::read_channel_message(call, "k").error(), "this page may not call the application");

  // The settings file: the defaults, as for any unreadable file.
  vorn::testing::TempDir dir;
  vorn::testing::write_file(dir.path() / "settings.json", deep_then_key(R"("demo":true,)"));
  EXPECT_EQ(read_settings(dir.path() / "settings.json"), Settings{});

  // A service answer.
  EXPECT_FALSE(parse_issued(deep_then_key(R"("access_token":"a",)")).has_value());

  // An agent's output line is dropped like any other broken line.
  auto adapter = make_agent_adapter(Agent::claude, {"/w"});
  EXPECT_TRUE(adapter->on_line(deep_then_key(R"("type":"system","subtype":"init",)")).empty());
}

TEST(JsonDepth, LimitCountsOnlyRealNesting) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(max_json_depth), true},
      {nested(max_json_depth + 1), false},
      {"{\"a\":" + nested(max_json_depth - 1) + "}", true},
      {"{\"a\":" + nested(max_json_depth) + "}", false},
      // Brackets inside strings, escaped quotes included, are text, not nesting.
      {"[\"" + std::string(1'000, '[') + "\\\"" + std::string(1'000, '{') + "\"]", true},
      {"[" + std::string(300, ']') + "]", false},  // not JSON, but never counted below zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json_strict(c.text).has_value(), c.ok) << c.text.substr(0, 40);
    EXPECT_EQ(parse_json_lenient(c.text).has_value(), c.ok) << c.text.substr(0, 40);
  }
}
