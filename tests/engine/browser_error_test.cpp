/*
 * Pins down the browser's error answers: the sentence for a code, the order of the JSON fields and
 * the length of a detail. Answers are compared as compact dumps, so field order counts as much as
 * content. One test also scans source folders under VORN_SOURCE_DIR with regular expressions and
 * puts the codes and details it finds to known_browser_error, so a new code written in one of
 * those forms needs its table entry first. The other tests read no files, and no state is shared
 * between them.
 */
#include "engine/browser_error.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace vorn::engine {
namespace {

TEST(BrowserError, EveryCodeAnswersItsOwnSentence) {
  const std::vector<std::pair<std::string, std::string>> table = {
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
      // Unknown codes, case included, are echoed with "failed".
      {"nope", "failed"},
      {"Busy", "failed"},
      {"", "failed"},
  };
  for (const auto& [code, sentence] : table) {
    Json answer = browser_error_answer(code);
    // Comparing dumps also fixes the order, error before code, and shows that a bare code brings
    // no further field.
    EXPECT_EQ(dump_compact(answer), dump_compact(Json{{"error", sentence}, {"code", code}})) << code;
  }
}

TEST(BrowserError, TheEngineAnswersOnlyCodesAndDetailsOfTheTable) {
  EXPECT_TRUE(known_browser_error("not_left", "not_matched"));
  EXPECT_TRUE(known_browser_error("load_failed", "net::ERR_NAME_NOT_RESOLVED"));
  EXPECT_TRUE(known_browser_error("used"));
  // A detail is judged together with its code: "used" passes alone and fails with "twice".
  EXPECT_FALSE(known_browser_error("used", "twice"));
  EXPECT_FALSE(known_browser_error("not_sent", "lock"));
  EXPECT_FALSE(known_browser_error("spent"));

  // Every code and detail written in the engine, the link's routing and the page scripts.
  struct Pattern {
    // The first group holds the code, or the detail when the code below is fixed; a second group,
    // where there is one, holds the detail.
    std::regex pattern;
    const char* code;  // nullptr: the first group is the code
    bool script;       // found in the page scripts, else in the program's own code
  };
  const std::vector<Pattern> patterns = {
      {std::regex(R"re(OpError::plain\("([a-z_]+)"\))re"), nullptr, false},
      {std::regex(R"re(OpError::with_detail\("([a-z_]+)", "([a-z_]+)"\))re"), nullptr, false},
      {std::regex(R"re((?:browser_error_answer|send_browser_error)\((?:\*?stream, )?"([a-z_]+)")re"), nullptr, false},
      {std::regex(R"re(fail\("([a-z_]+)"\))re"), "action_failed", true},
      {std::regex(R"re(code: "([a-z_]+)"(?:, detail: "([a-z_]+)")?)re"), nullptr, true},
  };
  const std::filesystem::path source = VORN_SOURCE_DIR;
  std::size_t seen = 0;
  // The iterator doesn't descend into subfolders, so the scripts folder is named by itself, and a
  // new subfolder is scanned once it is added here. A folder that doesn't exist throws, which
  // fails the test.
  for (const char* folder : {"src/engine", "src/engine/scripts", "src/link"})
    for (const auto& file : std::filesystem::directory_iterator(source / folder)) {
      std::ifstream in(file.path());
      std::stringstream text;
      text << in.rdbuf();
      // The regex iterators and their matches point into this string, so it has to stay alive
      // through the loops below.
      const std::string all = text.str();
      for (const auto& [pattern, code, script] : patterns)
        if (script == (file.path().extension() == ".js"))
          for (std::sregex_iterator it(all.begin(), all.end(), pattern), end; it != end; ++it, ++seen) {
            // With a fixed code the first group is the detail: fail("lock") is checked as
            // "action_failed" with "lock". A group that is absent or took no part in the match
            // reads as an empty string, so a bare code is checked with an empty detail.
            std::string found_code = code ? code : (*it)[1].str();
            std::string detail = code ? (*it)[1].str() : (*it)[2].str();
            // The page's action failures reach the assistant as the operation's own failure.
            bool known = known_browser_error(found_code, detail) ||
                         (found_code == "action_failed" && known_browser_error("not_sent", detail));
            EXPECT_TRUE(known) << file.path().filename() << ": " << found_code << " " << detail;
          }
    }
  EXPECT_GT(seen, 50u);  // the patterns still find what the sources write
}

TEST(BrowserError, ExtrasFollowInOrderAndReplaceInPlace) {
  OpError error = OpError::with_detail("action_failed", "lock");
  error.extras["notes"] = Json::object();
  error.extras["state"] = nullptr;
  EXPECT_EQ(dump_compact(browser_error_answer(error)),
            R"({"error":"the browser couldn't do it","code":"action_failed","detail":"lock","notes":{},"state":null})");

  // An extra named like a fixed field replaces its value and keeps its place: "error" is given
  // second here, yet stays first in the answer.
  Json extras = {{"target", "a.test"}, {"error", "replaced"}, {"why", "locked"}};
  EXPECT_EQ(dump_compact(browser_error_answer("address_refused", extras)),
            R"({"error":"replaced","code":"address_refused","target":"a.test","why":"locked"})");
  EXPECT_EQ(dump_compact(browser_error_answer("busy", Json::object())), R"({"error":"busy","code":"busy"})");
}

TEST(BrowserError, DetailIsCutToTwoHundredCharacters) {
  std::string long_detail;
  for (int i = 0; i < 250; ++i) long_detail += "é";
  // The cut is made when the error is built, as extras already holds the short text: 500 bytes go
  // in and 400 are kept.
  auto detail = OpError::with_detail("not_sent", long_detail).extras["detail"].get<std::string>();
  EXPECT_EQ(detail.size(), 400u);  // 200 two-byte characters, none split
}

}  // namespace
}  // namespace vorn::engine
