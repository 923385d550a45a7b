/*
 * Checks the steps around taking a page's picture, with hand-made JSON as input: sizing the clip
 * and building the capture parameters, accepting only data that decodes to a PNG, and cleaning the
 * lists of picture addresses. The tests share nothing but a small metrics builder.
 */
#include "engine/screenshots.hpp"

#include <gtest/gtest.h>

#include "core/encoding.hpp"

namespace vorn::engine {
namespace {

Json metrics(Json size) { return Json{{"cssContentSize", std::move(size)}}; }

// Expected widths stay between 1 and 4096, and the height gets what ten million pixels leave,
// rounded down: 10,000,000 / 3000.5 is about 3332.8, so 3332. A missing or zero side counts as 1.
TEST(Screenshots, WholePageClipKeepsWithinTenMillionPixels) {
  struct Case {
    const char* why;
    Json answer;
    double width, height;
  } cases[] = {
      {"tall page", metrics({{"width", 800}, {"height", 50000}}), 800, 12500},
      {"wide page", metrics({{"width", 6000}, {"height", 100}}), 4096, 100},
      {"small page", metrics({{"width", 640}, {"height", 480}}), 640, 480},
      {"missing width", metrics({{"height", 20000000}}), 1, 10000000},
      {"missing height", metrics({{"width", 500}}), 500, 1},
      {"no content size", Json::object(), 1, 1},
      {"zero size", metrics({{"width", 0}, {"height", 0}}), 1, 1},
      {"fractional width", metrics({{"width", 3000.5}, {"height", 99999}}), 3000.5, 3332},
  };
  for (const auto& c : cases) {
    auto clip = full_page_clip(c.answer);
    EXPECT_EQ(clip.width, c.width) << c.why;
    EXPECT_EQ(clip.height, c.height) << c.why;
  }
  EXPECT_EQ(screenshot_params(PageClip{800, 12500}).dump(),
            R"({"format":"png","captureBeyondViewport":true,"clip":{"x":0,"y":0,"width":800.0,"height":12500.0,"scale":1}})");
  // With no clip, captureBeyondViewport is left out as well.
  EXPECT_EQ(screenshot_params(std::nullopt).dump(), R"({"format":"png"})");
}

TEST(Screenshots, OnlyAPngIsTaken) {
  const std::string png = "\x89PNG\r\n\x1a\n rest";
  EXPECT_EQ(png_from_capture(Json{{"data", base64_encode(png)}}), png);
  EXPECT_FALSE(png_from_capture(Json{{"data", base64_encode("\xff\xd8\xff\xe0 jpeg")}}));
  // A cut-off signature is refused although its three bytes match.
  EXPECT_FALSE(png_from_capture(Json{{"data", base64_encode("\x89PN")}}));
  EXPECT_FALSE(png_from_capture(Json{{"data", "not base64!"}}));
  EXPECT_FALSE(png_from_capture(Json::object()));
}

TEST(Screenshots, PicturesAnswerHasOneEntryPerTitle) {
  const std::string long_address = "https://a.test/" + std::string(1000, 'x');
  // The last argument is the number of titles. Entries in `found` keep their positions, so the
  // 1,015-character address, the 7 and the absent fourth all become null, while `all` simply drops
  // what is not a string.
  auto answer = pictures_answer(Json{{"all", Json::array({"https://a.test/1.png", 5, nullptr, "https://a.test/2.png"})},
                                     {"found", Json::array({"https://a.test/1.png", long_address, 7})}},
                                4);
  EXPECT_EQ(answer, (Json{{"all", Json::array({"https://a.test/1.png", "https://a.test/2.png"})},
                          {"found", Json::array({"https://a.test/1.png", nullptr, nullptr, nullptr})}}));
  EXPECT_EQ(pictures_answer(Json("nonsense"), 1), (Json{{"all", Json::array()}, {"found", Json::array({nullptr})}}));
  Json many = Json::array();
  for (int i = 0; i < 700; ++i) many.push_back("https://a.test/" + std::to_string(i));
  // 700 addresses are cut to 600, even with no titles.
  EXPECT_EQ(pictures_answer(Json{{"all", many}}, 0)["all"].size(), 600u);
}

}  // namespace
}  // namespace vorn::engine
