/*
 * Pins down which JSON texts are accepted or refused, and the exact text written back for error
 * records and stored tokens. Most tests run a table of cases in which a reader's empty result
 * means refusal, and a failing case prints its own text or reader name. Written records are
 * compared as whole compact strings, so the order of members is checked along with their values.
 * Tests share no state, and only the settings reader needs a file.
 */
#include "account/tokens.hpp"
#include "core/api_error.hpp"
#include "core/agent.hpp"
#include "core/json.hpp"
#include "core/json_depth.hpp"
#include "engine/pipe_frames.hpp"
#include "ground/settings.hpp"
#include "link/link_frame.hpp"
#include "shell/channel.hpp"
#include "support/fixtures.hpp"
#include "workspace/adapters/agent_adapter.hpp"

#include <functional>

#include <gtest/gtest.h>

using namespace vorn;

// A repeated key spoils the whole text at any depth: in the case with two array elements, only the
// second repeats "k", yet nothing is returned. Empty and blank texts hold no value and are refused
// too.
TEST(StrictJson, RefusesWhatALenientReaderKeeps) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"( {"a": 1} )", true},
      {R"({"a": {"b": 1}, "b": 2})", true},  // the same key in different objects is fine
      {R"({"a": 1, "a": 2})", false},
      {R"({"x": {"b": 1, "b": 1}})", false},
      {R"([{"k": 1}, {"k": 2, "k": 3}])", false},
      {R"({"a": 1} x)", false},
      {"", false},
      {"   ", false},
      {"[1,]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json_strict(c.text).has_value(), c.ok) << c.text;
}

// The library's reader stops at a NUL byte as at the end of the text; every reader of the system
// refuses a text with anything after its value, a NUL and what follows it included.
TEST(JsonEnd, EveryReaderRefusesWhatFollowsTheValueANulIncluded) {
  using namespace std::string_literals;
  vorn::testing::TempDir dir;
  // One adapter takes every agent line of the loops below. The lambdas capture it and the folder
  // by reference, so both have to outlive the table of readers.
  auto adapter = make_agent_adapter(Agent::claude, {"/w"});
  struct Reader {
    const char* name;
    std::string value;  // a text the reader takes
    std::function<bool(const std::string&)> takes;
  };
  const std::vector<Reader> readers = {
      {"strict", R"({"a":1})", [](const std::string& text) { return parse_json_strict(text).has_value(); }},
      {"lenient", R"({"a":1})", [](const std::string& text) { return parse_json_lenient(text).has_value(); }},
      {"DevTools frame", R"({"id":1,"result":{}})",
       [](const std::string& text) { return engine::parse_frame(text).has_value(); }},
      {"link request", R"({"op":"tabs"})", [](const std::string& text) { return read_link_request(text).has_value(); }},
      {"command channel", R"({"key":"k","name":"app_state","args":{}})",
       [](const std::string& text) { return shell::read_channel_message(text, "k").has_value(); }},
      {"settings file", R"({"demo":true})",
       [&](const std::string& text) {
         // Each call overwrites the same file. Settings come back as a record with no sign of
         // failure, so the text sets demo to true and a refused file shows as demo being false.
         vorn::testing::write_file(dir.path() / "settings.json", text);
         return read_settings(dir.path() / "settings.json").demo;
       }},
      {"service answer", R"({"access_token":"a","refresh_token":"r","expires_in":60,"device_id":"d"})",
       [](const std::string& text) { return parse_issued(text).has_value(); }},
      {"agent line", R"({"type":"system","subtype":"init","session_id":"s"})",
       [&](const std::string& text) { return !adapter->on_line(text).empty(); }},
  };
  // The s suffix keeps the length of each literal. Without it, "\0garbage" would become an empty
  // string at its first NUL, and the reader would be handed the plain valid text.
  const std::vector<std::string> refused_endings = {"\0"s, "\0garbage"s, " \0 "s, "\0{}"s, "\0\0"s, " x"s};
  for (const auto& reader : readers) {
    // The bare value has to pass first; otherwise the refusals below could come from the value
    // itself and would prove nothing about the ending.
    EXPECT_TRUE(reader.takes(reader.value)) << reader.name;
    EXPECT_TRUE(reader.takes(reader.value + " \n")) << reader.name << ": white space after the value";
    for (const auto& ending : refused_endings)
      EXPECT_FALSE(reader.takes(reader.value + ending)) << reader.name << " took " << ::testing::PrintToString(ending);
  }
}

// The limit is the largest 64-bit value: 18446744073709551615 is read and one more gives nothing.
// How the number is written counts as well, so 1.0 and 1e3 are refused although both are whole.
TEST(StrictJson, UnsignedOnlyForPlainNonNegativeIntegers) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", 0u}, {"3600", 3600u}, {"18446744073709551615", 18446744073709551615ull}, {"-1", std::nullopt},
      {"1.0", std::nullopt}, {"1e3", std::nullopt}, {"18446744073709551616", std::nullopt}, {"\"5\"", std::nullopt},
  };
  // The parse result is dereferenced unchecked, so every text in this table must be valid strict
  // JSON; only the conversion to a number may fail.
  for (const auto& c : cases) EXPECT_EQ(json_unsigned(*parse_json_strict(c.text)), c.value) << c.text;
}

// Status and detail appear in every record here. The data member depends on whether the optional
// is set, not on what it holds, and timeout is written only when the flag is true.
TEST(ApiErrorRecord, WritesOptionalMembersOnlyWhenPresent) {
  EXPECT_EQ(dump_compact(write_api_error(make_api_error(403, "not allowed from this window"))),
            R"({"status":403,"detail":"not allowed from this window"})");
  ApiError with_data{502, "502 error", Json::parse(R"({"detail":[1]})"), false};
  EXPECT_EQ(dump_compact(write_api_error(with_data)), R"({"status":502,"detail":"502 error","data":{"detail":[1]}})");
  ApiError timed_out{0, "No answer after 30 seconds", std::nullopt, true};
  EXPECT_EQ(dump_compact(write_api_error(timed_out)), R"({"status":0,"detail":"No answer after 30 seconds","timeout":true})");
  ApiError null_data{400, "x", Json(nullptr), false};  // a JSON null body is still data
  EXPECT_EQ(dump_compact(write_api_error(null_data)), R"({"status":400,"detail":"x","data":null})");
}

// Object members are found by name, so their order is free and an unknown one is ignored. The
// array form goes by position: access token, refresh token, device id, expiry. An array of three
// is refused just as an object without device_id is.
TEST(StoredSession, ReadsObjectOrArrayAndRefusesEverythingElse) {
  Tokens expected{"a", "r", "d", 100};
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"access_token":"a","refresh_token":"r","device_id":"d","expires_at":100})", true},
      {R"({"expires_at":100,"device_id":"d","extra":true,"refresh_token":"r","access_token":"a"})", true},
      {R"(["a","r","d",100])", true},
      {R"({"access_token":"a","refresh_token":"r","expires_at":100})", false},  // no device_id
      {R"({"access_token":"a","access_token":"a","refresh_token":"r","device_id":"d","expires_at":100})", false},
      {R"({"access_token":"a","refresh_token":"r","device_id":"d","expires_at":-1})", false},
      {R"({"access_token":"a","refresh_token":"r","device_id":"d","expires_at":1.5})", false},
      {R"({"access_token":1,"refresh_token":"r","device_id":"d","expires_at":100})", false},
      {R"(["a","r","d"])", false},
      {R"({"access_token":"a","refresh_token":"r","device_id":"d","expires_at":100} {})", false},
  };
  for (const auto& c : cases) {
    auto read = parse_tokens(c.text);
    EXPECT_EQ(read.has_value(), c.ok) << c.text;
    // A wrongly accepted text is already reported above, so its contents are compared only where
    // acceptance was expected.
    if (read && c.ok) {
      EXPECT_EQ(*read, expected);
    }
  }
  EXPECT_EQ(serialize_tokens(expected), R"({"access_token":"a","refresh_token":"r","device_id":"d","expires_at":100})");
}

// The lifetime is relative and becomes an absolute expiry when the current time is added: 1000 +
// 3600 = 4600. In the array form the seconds come third and the device id last, the reverse of the
// stored array. 3.6e3 equals 3600 but is refused for its notation.
TEST(IssuedTokens, RequiresAllFourMembersWithPlainWholeSeconds) {
  auto issued = parse_issued(R"({"recovery_codes":["x"],"access_token":"a","refresh_token":"r","expires_in":3600,"device_id":"d"})");
  ASSERT_TRUE(issued);
  EXPECT_EQ(tokens_from_issued(*issued, 1000), (Tokens{"a", "r", "d", 4600}));
  EXPECT_TRUE(parse_issued(R"(["a","r",60,"d"])"));
  EXPECT_FALSE(parse_issued(R"({"access_token":"a","refresh_token":"r","expires_in":3600})"));
  EXPECT_FALSE(parse_issued(R"({"access_token":"a","refresh_token":"r","expires_in":3.6e3,"device_id":"d"})"));
}
