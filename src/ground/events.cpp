/*
 * Packs what the native side reports into small JSON objects and hands them to the application for
 * delivery to the main window. The sinks turn stream callbacks into named events, tagged with the
 * ids they were given, and pass them to emit; a sign-out reported by any sink becomes the same
 * auth-changed event. Each sink borrows the application by reference, so the application must
 * outlive it.
 */
#include "ground/events.hpp"

#include "ground/app.hpp"
#include "ground/commands.hpp"

namespace vorn {
namespace {

// Copies each value, because the elements of an initializer list are const. That is why the sinks
// move a stream's event value in afterwards instead of listing it here.
Json object(std::initializer_list<std::pair<const char*, Json>> members) {
  Json out = Json::object();
  for (const auto& [key, value] : members) out[key] = value;
  return out;
}

struct AppAgentStreamSink final : AgentStreamSink {
  const App& app;
  explicit AppAgentStreamSink(const App& a) : app(a) {}
  void event(const std::string& agent_id, Json value) override {
    Json payload = object({{"agent_id", agent_id}});
    payload["event"] = std::move(value);
    emit(app, "agent-event", std::move(payload));
  }
  void state(const std::string& agent_id, std::string_view word) override {
    emit(app, "agent-stream", object({{"agent_id", agent_id}, {"state", std::string(word)}}));
  }
  void signed_out() override { emit_auth_changed(app, "signed_out"); }
};

struct AppLiveViewSink final : LiveViewSink {
  const App& app;
  explicit AppLiveViewSink(const App& a) : app(a) {}
  void event(const std::string& agent_id, const std::string& sid, Json value) override {
    Json payload = object({{"agent_id", agent_id}, {"sid", sid}});
    payload["event"] = std::move(value);
    emit(app, "browser-live", std::move(payload));
  }
  void state(const std::string& agent_id, const std::string& sid, std::string_view word,
             const std::optional<std::string>& detail) override {
    // The detail member is present in every message, as null when none was given.
    emit(app, "browser-live-state",
         object({{"agent_id", agent_id},
                 {"sid", sid},
                 {"state", std::string(word)},
                 {"detail", detail ? Json(*detail) : Json(nullptr)}}));
  }
  void signed_out() override { emit_auth_changed(app, "signed_out"); }
};

struct AppBoxSink final : BoxSink {
  const App& app;
  explicit AppBoxSink(const App& a) : app(a) {}
  void event(const std::string& pid, Json value) override {
    Json payload = object({{"pid", pid}});
    payload["event"] = std::move(value);
    emit(app, "box-event", std::move(payload));
  }
  void state(const std::string& pid, std::string_view word) override {
    emit(app, "box-stream", object({{"pid", pid}, {"state", std::string(word)}}));
  }
  void pty(const PtyMessage& message) override {
    // Only output carries data: closing terminal "t1" sends just {"type": "closed", "term_id":
    // "t1"}.
    const bool output = message.kind == PtyMessage::Kind::output;
    Json payload = object({{"type", output ? "output" : "closed"}, {"term_id", message.term_id}});
    if (output) payload["data"] = message.data;
    emit(app, "box-pty", std::move(payload));
  }
  void signed_out() override { emit_auth_changed(app, "signed_out"); }
};

}  // namespace

void emit(const App& app, std::string_view event, Json payload) {
  app.emit_to_window(main_label, event, payload);
}

void emit_then(const App& app, std::string_view event, const Json& payload, std::function<void()> taken) {
  app.emit_to_window_then(main_label, event, payload, std::move(taken));
}

// The only emitter here that names an owner. Anything kept for one account has to go through it,
// since the others pass no account to the delivery.
void emit_for_account(const App& app, const std::string& owner, std::string_view event, const Json& payload,
                      std::function<void()> taken) {
  app.emit_to_window_then(main_label, event, payload, std::move(taken), owner);
}

void emit_auth_changed(const App& app, std::string_view status) {
  emit(app, "auth-changed", object({{"status", std::string(status)}}));
}

// The caller shares ownership of the sink, not of the application behind it.
std::shared_ptr<AgentStreamSink> agent_stream_sink(const App& app) { return std::make_shared<AppAgentStreamSink>(app); }
std::shared_ptr<LiveViewSink> live_view_sink(const App& app) { return std::make_shared<AppLiveViewSink>(app); }
std::shared_ptr<BoxSink> box_sink(const App& app) { return std::make_shared<AppBoxSink>(app); }

}  // namespace vorn
