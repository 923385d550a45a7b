#pragma once
// The hooks start-up hands the application handle: what the subsystems below the account and the
// link reach of those two. Tests that go through those paths hand in the same.
#include "ground/app.hpp"

namespace vorn {

AppHooks app_hooks();

}  // namespace vorn
