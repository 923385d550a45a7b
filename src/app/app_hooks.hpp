#pragma once
// The hooks start-up hands the application handle: what the subsystems below the account reach of
// it. Tests that go through those paths hand in the same.
#include "app/app.hpp"

namespace vorn {

AppHooks app_hooks();

}  // namespace vorn
