#pragma once
// The one managed state of the running application, built once at start-up and never replaced.
// Members that never change after start-up are read without a lock; every other member carries
// its own lock. Records of subsystems are only named here: each subsystem defines its own, and
// start-up builds them.
#include "core/async_mutex.hpp"
#include "core/locked.hpp"
#include "ground/settings.hpp"
#include "platform/owner_check.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vorn {

class HttpClient;
class SessionStore;
class KeyStore;
struct PendingSignIns;
struct FilesState;
struct LiveSession;
class PreviewServer;
struct BoxState;
struct MessagesShared;
struct ComputerBrowserRecord;
struct DeviceSwitch;
struct BrowserSwitchRecord;
class RunningLink;
class DesktopNotes;
struct TerminalTail;

struct SessionRegistry {
  std::optional<std::filesystem::path> home;
  Locked<std::map<std::string, std::shared_ptr<LiveSession>>> live;
};

// A terminal command whose shell runs: its stop, and what the window was sent of it.
struct RunningTerminal {
  AbortHandle stop;
  std::shared_ptr<Locked<TerminalTail>> shown;
};
using TerminalRegistry = Locked<std::map<std::string, RunningTerminal>>;
// A terminal command whose shell ended while what it left still prints to the window through the
// relay: what the window was sent of it, for a page loaded again.
struct RelayedTerminal {
  std::shared_ptr<Locked<TerminalTail>> shown;
};
using RelayedTerminals = Locked<std::map<std::string, RelayedTerminal>>;

// A value reached only while holding its asynchronous lock.
template <class T>
struct AsyncLocked {
  AsyncMutex lock;
  T value{};
};

struct AppState {
  std::filesystem::path settings_path;
  Locked<Settings> settings;
  std::shared_ptr<SessionStore> token_store;
  std::shared_ptr<KeyStore> ollama_key_store;
  std::filesystem::path cache_dir;
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<SessionRegistry> sessions = std::make_shared<SessionRegistry>();
  std::shared_ptr<TerminalRegistry> terminals = std::make_shared<TerminalRegistry>();
  std::shared_ptr<RelayedTerminals> relayed_terminals = std::make_shared<RelayedTerminals>();
  Locked<std::map<std::string, std::shared_ptr<PreviewServer>>> previews;
  Locked<std::map<std::string, AbortHandle>> agent_streams;
  Locked<std::map<std::string, AbortHandle>> live_streams;
  std::shared_ptr<BoxState> boxes;
  std::shared_ptr<PendingSignIns> pending;
  std::shared_ptr<MessagesShared> messages;
  std::shared_ptr<ComputerBrowserRecord> computer_browser;
  std::shared_ptr<FilesState> files;
  AsyncLocked<std::shared_ptr<RunningLink>> running_link;
  Locked<std::shared_ptr<const BrowserSwitchRecord>> browser_switch;
  AsyncMutex switch_lock;
  // Set before the state is handed over; no notes without a notification service.
  std::shared_ptr<DesktopNotes> desktop_notes;
  OwnerCheck confirm_owner;
};

}  // namespace vorn
