#pragma once
// Events to the interface: everything the native side says on its own reaches the page as a
// named event with a JSON payload, always to the window `main`. Stream tasks report through the
// sinks below without knowing about windows. Emitting never fails towards the caller and may be
// done from any thread.
#include "core/json.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

class App;

void emit(const App& app, std::string_view event, Json payload);
// For a sender that must not outrun the window: `taken` runs once the page handled the event, or
// once it cannot be delivered; from any thread.
void emit_then(const App& app, std::string_view event, const Json& payload, std::function<void()> taken);
inline void emit_to_main(const App& app, std::string_view event, Json payload) { emit(app, event, std::move(payload)); }
// For what the application keeps for one account (`owner`: the account the page named when it
// started the thing): the event reaches only a page that serves that account, and `taken`, when
// given, runs as for emit_then.
void emit_for_account(const App& app, const std::string& owner, std::string_view event, const Json& payload,
                      std::function<void()> taken = {});

// {"status": word}: "signed_in", "two_factor", "setup_two_factor" or "signed_out".
void emit_auth_changed(const App& app, std::string_view status);

// One message of a project computer's terminal: output, or the terminal closed.
struct PtyMessage {
  enum class Kind { output, closed };
  Kind kind;
  std::string term_id;
  std::string data;  // output only
};

// The assistant's event stream.
class AgentStreamSink {
 public:
  virtual ~AgentStreamSink() = default;
  virtual void event(const std::string& agent_id, Json value) = 0;
  virtual void state(const std::string& agent_id, std::string_view word) = 0;
  virtual void signed_out() = 0;
};

// The live view of one browser hand-over.
class LiveViewSink {
 public:
  virtual ~LiveViewSink() = default;
  virtual void event(const std::string& agent_id, const std::string& sid, Json value) = 0;
  virtual void state(const std::string& agent_id, const std::string& sid, std::string_view word,
                     const std::optional<std::string>& detail) = 0;
  virtual void signed_out() = 0;
};

// A project computer's event stream and terminals.
class BoxSink {
 public:
  virtual ~BoxSink() = default;
  virtual void event(const std::string& pid, Json value) = 0;
  virtual void state(const std::string& pid, std::string_view word) = 0;
  virtual void pty(const PtyMessage& message) = 0;
  virtual void signed_out() = 0;
};

// The sinks on the application handle; each holds only the handle.
std::shared_ptr<AgentStreamSink> agent_stream_sink(const App& app);
std::shared_ptr<LiveViewSink> live_view_sink(const App& app);
std::shared_ptr<BoxSink> box_sink(const App& app);

}  // namespace vorn
