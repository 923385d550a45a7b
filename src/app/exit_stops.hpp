#pragma once
// The exit stops of every subsystem, filled in by the composition root that knows them all.
#include "ground/app.hpp"

namespace vorn {

// The stops of the subsystems built so far.
ExitStops default_exit_stops();

}  // namespace vorn
