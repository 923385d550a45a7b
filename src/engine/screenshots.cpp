/*
 * Turns browser answers into screenshot inputs and results without calling the browser itself.
 * full_page_clip derives a size from layout metrics, screenshot_params puts it into the capture
 * request, and png_from_capture decodes the reply; pictures_answer separately shapes a script's
 * result. Malformed JSON gives a fallback, not an error.
 */
#include "engine/screenshots.hpp"

#include <algorithm>
#include <cmath>

#include "core/encoding.hpp"

namespace vorn::engine {

namespace {

constexpr double max_width = 4096;
constexpr double max_pixels = 10'000'000;
constexpr std::size_t max_picture_address = 1000;
constexpr std::size_t max_pictures = 600;

double number_or(const Json& object, const char* key, double fallback) {
  if (!object.is_object()) return fallback;
  auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<double>() : fallback;
}

}  // namespace

// Missing metrics give PageClip's default 1 by 1, so a clip is never empty.
PageClip full_page_clip(const Json& layout_metrics) {
  auto size = layout_metrics.is_object() ? layout_metrics.find("cssContentSize") : layout_metrics.end();
  if (!layout_metrics.is_object() || size == layout_metrics.end()) return {};
  double width = std::clamp(number_or(*size, "width", 0), 1.0, max_width);
  double height = std::max(number_or(*size, "height", 1), 1.0);
  // The width is settled first and the height takes what the pixel budget leaves: 1000 by 50000
  // becomes 1000 by 10000, and at width 4096 the height stops at 2441. Flooring keeps the product
  // within the budget.
  height = std::max(std::min(height, std::floor(max_pixels / width)), 1.0);
  return {width, height};
}

Json screenshot_params(const std::optional<PageClip>& whole_page) {
  Json params{{"format", "png"}};
  if (whole_page) {
    params["captureBeyondViewport"] = true;
    params["clip"] = {{"x", 0}, {"y", 0}, {"width", whole_page->width}, {"height", whole_page->height}, {"scale", 1}};
  }
  return params;
}

std::optional<std::string> png_from_capture(const Json& answer) {
  auto data = answer.is_object() ? answer.find("data") : answer.end();
  if (!answer.is_object() || data == answer.end() || !data->is_string()) return std::nullopt;
  auto bytes = base64_decode(data->get_ref<const std::string&>());
  // The size test must come first, as the four signature bytes are read by index.
  if (!bytes || bytes->size() < 4 || (*bytes)[0] != 0x89 || (*bytes)[1] != 'P' || (*bytes)[2] != 'N' || (*bytes)[3] != 'G')
    return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

Json pictures_answer(const Json& script_result, std::size_t titles) {
  Json all = Json::array();
  Json found = Json::array();
  // Must outlive the lambda's results, which are references to it or into script_result.
  const Json empty = Json::array();
  auto list = [&](const char* key) -> const Json& {
    auto member = script_result.is_object() ? script_result.find(key) : script_result.end();
    return script_result.is_object() && member != script_result.end() && member->is_array() ? *member : empty;
  };
  for (const auto& address : list("all"))
    if (address.is_string() && all.size() < max_pictures) all.push_back(address);
  const auto& hits = list("found");
  for (std::size_t i = 0; i < titles; ++i) {
    // `found` answers by position, so an unusable hit becomes null instead of being skipped: three
    // titles with hits ["a", 5] give ["a", null, null].
    bool usable = i < hits.size() && hits[i].is_string() && hits[i].get_ref<const std::string&>().size() <= max_picture_address;
    found.push_back(usable ? hits[i] : Json(nullptr));
  }
  return Json{{"all", std::move(all)}, {"found", std::move(found)}};
}

}  // namespace vorn::engine
