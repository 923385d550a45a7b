#pragma once
// The pure parts of screenshots and pictures: the size of a whole-page picture, the parameters
// of the capture, the check that the answer holds a PNG, and the shaping of the pictures result.
#include <optional>
#include <string>

#include "core/json.hpp"

namespace vorn::engine {

struct PageClip {
  double width = 1;
  double height = 1;
};

// From a Page.getLayoutMetrics answer: the content size, at most 4096 wide and never more than
// 10,000,000 CSS pixels.
PageClip full_page_clip(const Json& layout_metrics);

// Page.captureScreenshot parameters: PNG, and for a whole page the clip beyond the viewport.
Json screenshot_params(const std::optional<PageClip>& whole_page);

// The PNG bytes of a Page.captureScreenshot answer; nothing when it holds no PNG.
std::optional<std::string> png_from_capture(const Json& answer);

// {all, found} from the pictures script's result, one `found` entry per title.
Json pictures_answer(const Json& script_result, std::size_t titles);

}  // namespace vorn::engine
