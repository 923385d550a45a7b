#!/bin/sh
# Many rounds of a release racing a launch of real headless Chromium, each with a random delay;
# no round may leave a browser or a profile folder behind (CI runs a handful).
# Usage: tests/browserhost/launch_race_stress.sh [rounds, default 200] [build folder, default build]
set -eu
rounds=${1:-200}
build=${2:-build}
VORN_RACE_RUNS=$rounds exec "$build/tests/browserhost/browserhost_tests" \
  --gtest_filter='BrowserSlot.ReleaseRacingLaunchLeavesNothing'
