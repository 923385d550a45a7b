/*
 * Checks which entry names in a device folder count as a usable graphics device, using temporary
 * folders in place of the real one.
 */
#include "platform/graphics_device.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vorn {
namespace {

TEST(GraphicsDevice, OnlyARenderNodeCounts) {
  struct Case {
    std::vector<std::string> entries;
    bool expected;
  };
  const Case cases[] = {
      {{}, false},
      {{"card0"}, false},               // a display controller alone: drawing would fall to software GL
      {{"card0", "renderD128"}, true},
      {{"by-path", "renderD129"}, true},
  };
  for (const auto& c : cases) {
    testing::TempDir dri;
    // The entries are empty ordinary files, so the answer can only rest on their names.
    for (const auto& name : c.entries) std::ofstream(dri.path() / name) << "";
    EXPECT_EQ(has_graphics_device(dri.path()), c.expected) << ::testing::PrintToString(c.entries);
  }
  // A folder that does not exist means no device.
  EXPECT_FALSE(has_graphics_device(testing::TempDir().path() / "missing"));
}

}  // namespace
}  // namespace vorn
