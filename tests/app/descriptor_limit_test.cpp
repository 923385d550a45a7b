/*
 * Lowers this process's soft descriptor limit, checks that raise_descriptor_limit lifts it to the
 * hard limit or 65536, whichever is smaller, and then restores the old limits.
 */
#include "ground/runtime.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>

namespace vorn {
namespace {

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOneUpTo65536) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  // Only the soft value drops; an unprivileged process could not raise a lowered hard limit again.
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const rlim_t expected = before.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(before.rlim_max, 65536);
  EXPECT_EQ(raise_descriptor_limit(), expected);
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, expected);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace vorn
