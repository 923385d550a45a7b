#pragma once
// Driving the real application window from inside a GUI test: private XDG folders, a scenario run
// once the window exists (inside the main loop, waiting on it without sleeping), and scripts run
// in the page with their results as JSON text.
#include "app/run.hpp"
#include "support/fixtures.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace vorn::testing {

// Every folder the application or WebKit writes to, under one temporary folder.
struct PrivateHome {
  TempDir root;
  PrivateHome() {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
      const auto folder = root / name;
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
      setenv(name, folder.c_str(), 1);
    }
  }
  std::filesystem::path data_dir() const { return root / "XDG_DATA_HOME" / "tech.molvari.vorn.desktop"; }
};

// Runs the main loop until `done` holds or the time is up; false when the time ran out. The limit
// only catches a hang: beside browsers on two busy cores, a web process has taken over 20 s to start.
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
  bool expired = false;
  const guint timer = g_timeout_add_seconds(
      static_cast<guint>(limit.count()), +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  // Conditions that are read from the page are checked again at least this often.
  const guint heartbeat = g_timeout_add(50, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  g_source_remove(heartbeat);
  return !expired;
}

// Runs an async function body in the page (or in `world`) and gives its result, which the body
// must return as a string; a failure gives "error: " and the message.
inline std::string run_in_page(WebKitWebView* view, const std::string& body, const char* world = nullptr) {
  struct Outcome {
    bool done = false;
    std::string text;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, world, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          out->text = std::string("error: ") + error->message;
          g_error_free(error);
        } else {
          char* text = jsc_value_to_string(value);
          out->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  if (!wait_until([&] { return outcome.done; })) return "error: the script did not finish";
  return outcome.text;
}

// Starts a load with `start` and waits until the view has finished it.
inline bool load_and_wait(WebKitWebView* view, const std::function<void()>& start) {
  bool finished = false;
  const gulong handler = g_signal_connect(view, "load-changed",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                                            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                                          }),
                                          &finished);
  start();
  const bool done = wait_until([&] { return finished; });
  g_signal_handler_disconnect(view, handler);
  return done;
}

inline bool page_has(WebKitWebView* view, const std::string& condition) {
  return wait_until([&] { return run_in_page(view, "return String(Boolean(" + condition + "));") == "true"; });
}

}  // namespace vorn::testing
