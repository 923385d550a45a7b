#pragma once
// The Messages bridge loop: every few seconds it reads what arrived since the cursor, passes it to
// the chosen assistant with the results of earlier sends, and sends what the assistant queued.
#include "bridges/messages_db.hpp"
#include "bridges/messages_send.hpp"
#include "core/api_error.hpp"
#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

class App;
struct AppState;
struct MessagesShared;
struct MessagesState;

// The one request of the bridge routes: "/agents/<assistant>/proxy/messages/bridge" (+ "/sync"),
// through the portal sender, within 30 seconds. An unsafe id is refused before any request.
boost::asio::awaitable<std::expected<Json, ApiError>> messages_bridge_request(const AppState& st,
                                                                              const std::string& assistant,
                                                                              std::string method, Json body, bool sync);

// The shared status back to its initial values.
void reset_messages_state(MessagesShared& shared);

// Ids of outbox items already sent, kept in a small file so an item offered again after a
// restart never reaches a person twice.
class SentOutbox {
 public:
  explicit SentOutbox(std::filesystem::path file);
  bool contains(const std::string& id) const;
  void add(const std::string& id);  // written at once; a failed write keeps it in memory

 private:
  std::filesystem::path file_;
  std::deque<std::string> ids_;
};

struct MessagesBridgeOptions {
  MessagesSender sender = system_messages_sender();
  std::function<std::int64_t()> now_seconds;  // Unix seconds; the system clock when empty
};

// One bridge: the loop's own state across passes.
class MessagesBridge {
 public:
  MessagesBridge(App& app, MessagesBridgeOptions options);
  // One pass after the wait: settings, contacts, the read, the sync and the outbox.
  boost::asio::awaitable<void> pass();
  bool results_pending() const { return !pending_.empty(); }

 private:
  struct SentResult {
    std::string id;
    std::optional<std::string> error;
  };
  boost::asio::awaitable<void> read_failed(AppState& st, const std::string& assistant, const DbError& error);
  boost::asio::awaitable<void> send_outbox(AppState& st, const std::filesystem::path& chat_db, const Json& answer);
  std::int64_t now() const;

  App& app_;
  MessagesBridgeOptions options_;
  SentOutbox sent_;
  std::vector<SentResult> pending_;
  std::shared_ptr<const ContactMap> contacts_;
  std::optional<std::int64_t> contacts_at_;
  std::optional<std::int64_t> last_attempt_;
  std::optional<std::int64_t> last_blocked_notice_;
};

// The long-lived task; ends with the state.
boost::asio::awaitable<void> messages_bridge_task(App& app, MessagesBridgeOptions options = {});
// Set-up starts the task on a computer that has the Messages application, and only there.
void start_messages_bridge(App& app);

}  // namespace vorn
