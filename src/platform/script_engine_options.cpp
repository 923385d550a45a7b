#include "platform/script_engine_options.hpp"

#include <glib.h>

#include <atomic>

namespace vorn {

namespace {

struct EngineOption {
  const char* variable;
  const char* value;
  std::atomic<bool> added = false;
};

// The page's code is mostly lukewarm: the lists' refresh runs it every 20 to 60 s. At the engine's
// own threshold each such function is compiled to machine code after a few calls and kept while it
// is still reached, which was the largest share of an idle place's memory above a bare window. A
// hundred times the threshold leaves that code to the interpreter; code that runs hot (typing, a long
// conversation drawn, a flood of output) still crosses it within a moment.
EngineOption options[] = {
    {"JSC_thresholdForJITAfterWarmUp", "50000"},
};

}  // namespace

void set_script_engine_options() {
  for (auto& option : options) {
    if (g_getenv(option.variable)) continue;  // the person's own, or set at an earlier start
    if (g_setenv(option.variable, option.value, FALSE)) option.added = true;
  }
}

bool added_script_engine_option(std::string_view name) {
  for (const auto& option : options)
    if (option.added && name == option.variable) return true;
  return false;
}

}  // namespace vorn
