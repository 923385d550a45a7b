#pragma once
// What tests of commands share: an application handle without a window, a reply that records
// what would have reached the page, and the two envelope shapes.
#include "app/app_context.hpp"
#include "app/assets.hpp"
#include "app/dispatcher.hpp"
#include "core/json.hpp"
#include "ground/app.hpp"
#include "ground/runtime.hpp"
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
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

// A value of the right kind for each argument a row must have: the text "x", true, 0 or an empty
// record.
inline Json complete_arguments(const CommandRow& row) {
  Json args = Json::object();
  for (const ArgSpec& arg : row.args) {
    switch (arg.kind) {
      case ArgKind::text: args[std::string(arg.key)] = "x"; break;
      case ArgKind::boolean: args[std::string(arg.key)] = true; break;
      case ArgKind::count: args[std::string(arg.key)] = 0; break;
      case ArgKind::record: args[std::string(arg.key)] = Json::object(); break;
      default: break;
    }
  }
  return args;
}

// Waits for the one answer of a call; task rows answer from the runtime's threads.
struct AwaitedReply : shell::ReplySink {
  std::mutex lock;
  std::condition_variable arrived;
  std::optional<std::string> envelope;
  void send(std::string text) override {
    std::lock_guard hold(lock);
    envelope = std::move(text);
    arrived.notify_all();
  }
  // The answer's envelope, or null when none came within the limit.
  Json wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock hold(lock);
    arrived.wait_for(hold, limit, [&] { return envelope.has_value(); });
    return envelope ? parse_json_strict(*envelope).value() : Json();
  }
};

// The account the harness's page named, as a signed-in page does.
inline const std::string harness_account = "https://vorn.test u-harness";

// Dispatches one call from `label`, made by a page that named `page_account`, and waits for its answer.
inline Json dispatch_and_wait(App& app, const std::string& name, Json args, const std::string& label = "main",
                              const std::string& page_account = harness_account) {
  auto reply = std::make_shared<AwaitedReply>();
  shell::Call call{name, std::move(args), label, shell::Reply(reply), page_account};
  EXPECT_TRUE(invoke_handler(app, call)) << name;
  return reply->wait();
}

// The handle as start-up builds it, with an empty asset table and a small runtime.
struct TestApp {
  AssetTable assets{{}};
  AppContext context = build_app_context(assets);
  Runtime runtime{1, 1};
  App app{context, runtime, {}};
};

}  // namespace vorn::testing
