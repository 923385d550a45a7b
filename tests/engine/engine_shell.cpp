// The engine shell: starts a headless Chromium with the fixture site and the doubles, then takes
// one JSON operation per line on standard input and writes one JSON answer per line; notices
// from the engine are written as {"notice": ...} lines whenever they come.
//
//   {"op": "site", "name": "a", "path": "/"}          the fixture address of a page
//   {"op": "navigate", "url": "...", "tab": 1}        tab defaults to the current one; a fixture
//                                                     page may be named by "site" and "path"
//   {"op": "tabs"}                                    the tab table
//   {"op": "call", "method": "...", "params": {}, "session": "..."}   a raw DevTools call
//   {"op": "tab_call", "tab": 1, "method": "...", "params": {}}
//   {"op": "lock", "mode": "typed"}, {"op": "lock_settled"}, {"op": "unlock"}
//   {"op": "hand_over"}, {"op": "hand_back"}, {"op": "notes"}, {"op": "end"}
#include "engine/attach.hpp"
#include "engine/support/engine_rig.hpp"
#include "engine/tabs.hpp"

#include <iostream>
#include <mutex>
#include <thread>

using namespace vorn;
using namespace vorn::engine;

namespace {

std::mutex output_lock;

void say(const Json& line) {
  std::lock_guard hold(output_lock);
  std::cout << dump_compact(line) << std::endl;
}

Json call_answer(const CallResult& result) {
  if (result) return Json{{"ok", true}, {"result", *result}};
  return Json{{"ok", false}, {"error", result.error()}};
}

Json tab_table(EngineState& state) {
  Json tabs = Json::array();
  for (const auto& tab : state.tabs) {
    Json problem = nullptr;
    if (tab.problem.kind == LoadProblem::Kind::not_web) problem = "not_web";
    if (tab.problem.kind == LoadProblem::Kind::error) problem = tab.problem.text;
    tabs.push_back(Json{{"tab", tab.id},
                        {"url", tab.address},
                        {"title", tab.title},
                        {"current", state.current_tab == tab.id},
                        {"loading", tab.loading},
                        {"problem", problem}});
  }
  return tabs;
}

std::optional<LockMode> lock_mode(const std::string& name) {
  for (LockMode mode : {LockMode::typed, LockMode::approved, LockMode::handed_back, LockMode::asked})
    if (lock_mode_name(mode) == name) return mode;
  return std::nullopt;
}

Json handle(testing::EngineRig& rig, const Json& request) {
  std::string op = request.value("op", "");
  if (op == "site") return Json{{"ok", true}, {"url", rig.site().url(request.value("name", "a"), request.value("path", "/"))}};
  if (op == "call") {
    std::optional<std::string> session;
    if (request.contains("session") && request["session"].is_string()) session = request["session"].get<std::string>();
    return call_answer(rig.call(session, request.value("method", ""), request.value("params", Json::object())));
  }
  if (op == "tab_call")
    return call_answer(rig.tab_call(request.value("tab", 0u), request.value("method", ""), request.value("params", Json::object())));
  if (op == "navigate") {
    std::uint32_t tab = request.value("tab", 0u);
    if (tab == 0) tab = rig.current_tab();
    std::string url = request.contains("site") ? rig.site().url(request.value("site", "a"), request.value("path", "/"))
                                               : request.value("url", "");
    return Json{{"ok", rig.navigate(tab, url)}};
  }
  if (op == "lock") {
    auto mode = lock_mode(request.value("mode", "typed"));
    if (!mode) return Json{{"ok", false}, {"error", "unknown lock mode"}};
    rig.with_state([&](EngineState& state) { lock_engine(state, *mode); });
    return Json{{"ok", true}};
  }
  Json answer;
  if (op == "tabs") answer = rig.with_state([](EngineState& state) { return tab_table(state); });
  else if (op == "lock_settled")
    answer = rig.with_state([](EngineState& state) { return Json(static_cast<int>(lock_settled(state))); });
  else if (op == "unlock") answer = rig.with_state([](EngineState& state) { unlock_engine(state); return Json(true); });
  else if (op == "hand_over") answer = rig.with_state([](EngineState& state) { hand_over(state); return Json(true); });
  else if (op == "hand_back")
    answer = rig.with_state([](EngineState& state) { rearm_after_hand_back(state); return Json(true); });
  else if (op == "notes") answer = collect_notes(rig.handle().notes());
  else return Json{{"ok", false}, {"error", "unknown op"}};
  return Json{{"ok", true}, {"result", answer}};
}

// An operation's answer; a failure once the engine has ended.
Json answer_of(testing::EngineRig& rig, const Json& request) {
  try {
    return handle(rig, request);
  } catch (const testing::EngineEnded& ended) {
    return Json{{"ok", false}, {"error", "the engine has ended: " + ended.reason()}};
  }
}

}  // namespace

int main() {
  std::optional<testing::EngineRig> rig;
  try {
    rig.emplace();
  } catch (const std::exception& e) {
    say(Json{{"ok", false}, {"error", e.what()}});
    return 1;
  }
  say(Json{{"ready", true}, {"product", rig->version().value("product", "")}});
  std::thread notices([&, handle = rig->handle()] {
    while (auto notice = rig->run(handle.next_notice())) say(Json{{"notice", *notice}});
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    auto request = parse_json_strict(line);
    if (!request || !request->is_object()) {
      say(Json{{"ok", false}, {"error", "one JSON object per line"}});
      continue;
    }
    if (request->value("op", "") == "end") break;
    Json answer = answer_of(*rig, *request);
    if (request->contains("id")) answer["id"] = (*request)["id"];
    say(answer);
  }
  rig->run(rig->handle().end("closed"));
  notices.join();
  rig.reset();
  return 0;
}
