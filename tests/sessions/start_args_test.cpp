// The session_start argument record, the Ollama model names and the starter instructions.
#include "workspace/session.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(StartArgs, ReadFromAnObjectOrAnArrayOfTwelve) {
  // The unknown key `x` is ignored rather than refused, and the mode may be an object whose key is
  // its name, so {"plan":null} reads as plan.
  auto object = parse_start_args(Json::parse(
      R"({"folder_id":"f","agent":"codex","prompt":" hi ","mode":{"plan":null},"allow":["WebFetch"],"ollama":true,"x":1})"));
  // An ASSERT, since the lines below dereference the result; the error is only read when the check
  // fails.
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(object->agent, Agent::codex);
  EXPECT_EQ(object->mode, Mode::plan);
  EXPECT_EQ(object->allow, std::vector<std::string>{"WebFetch"});
  EXPECT_TRUE(object->ollama);
  EXPECT_FALSE(object->session_id);

  // In an array, position alone gives the meaning: the tenth value, the only true, is read as
  // allow_all, and the twelfth as claude_session.
  auto array = parse_start_args(
      Json::parse(R"(["s","f","claude","p","build",null,null,false,false,true,null,"c"])"));
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->session_id, "s");
  EXPECT_TRUE(array->allow_all);
  EXPECT_EQ(array->claude_session, "c");
}

TEST(StartArgs, RefusedWithTheReadersReason) {
  // Reasons are compared whole, so rewording one in the parser fails here. A lone string for
  // `allow` is refused, not wrapped into a list.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"agent":"claude","prompt":"p","mode":"build"})", "missing field `folder_id`"},
      {R"({"folder_id":"f","agent":"gemini","prompt":"p","mode":"build"})",
       "unknown variant `gemini`, expected one of `claude`, `codex`, `opencode`"},
      {R"({"folder_id":"f","agent":"claude","prompt":"p","mode":"review"})",
       "unknown variant `review`, expected one of `plan`, `build`"},
      {R"({"folder_id":"f","agent":"claude","prompt":"p","mode":"build","allow":"Bash"})",
       "invalid type for `allow`: expected a list of strings"},
      {R"(["f"])", "expected 12 values"},
  };
  for (const auto& [text, reason] : cases) {
    auto parsed = parse_start_args(Json::parse(text));
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), reason);
  }
}

TEST(OllamaModelNames, AcceptedAndRefused) {
  for (auto name : {"qwen3-coder:480b-cloud", "library/llama3.2:3b", "a_b.c"}) EXPECT_TRUE(check_ollama_model(name)) << name;
  // Dash, slash and dot are accepted inside a name above, so "-x", "/x" and ".x" fail for their
  // first character and "a..b" for its doubled dot.
  for (auto name : {"", "-x", "/x", ".x", "a..b", "a b", "a;b", std::string(101, 'a').c_str()})
    EXPECT_FALSE(check_ollama_model(name)) << name;
}

TEST(StarterInstructions, HaveTheirFixedLengthAndNoFinalLineBreak) {
  // Counted in bytes; an edit that changes the text's length must change this number too.
  EXPECT_EQ(starter_instructions.size(), 1893u);
  EXPECT_FALSE(starter_instructions.ends_with('\n'));
}

}  // namespace
}  // namespace vorn
