#pragma once
// What tests of commands share: an application handle without a window, a reply that records
// what would have reached the page, and the two envelope shapes.
#include "app/app.hpp"
#include "app/app_context.hpp"
#include "app/assets.hpp"
#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "core/json.hpp"
#include "shell/shell.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::testing {

struct RecordingSink : shell::ReplySink {
  std::mutex lock;
  std::vector<std::string> envelopes;
  void send(std::string envelope) override {
    std::lock_guard hold(lock);
    envelopes.push_back(std::move(envelope));
  }
  std::vector<Json> answers() {
    std::lock_guard hold(lock);
    std::vector<Json> out;
    for (const auto& text : envelopes) out.push_back(parse_json_strict(text).value());
    return out;
  }
};

inline Json failure(const Json& error) { return Json{{"ok", false}, {"error", error}}; }
inline Json answer(const Json& value) { return Json{{"ok", true}, {"value", value}}; }

// The handle as start-up builds it, with an empty asset table and a small runtime.
struct TestApp {
  AssetTable assets{{}};
  AppContext context = build_app_context(assets);
  Runtime runtime{1, 1};
  App app{context, runtime, {}};
};

}  // namespace vorn::testing
