/*
 * Keeps in memory what the application would otherwise send to the desktop or a secret store, so a
 * test can set up answers beforehand and read the calls afterwards. The opener, badge and picker
 * append each call to a public list in order, while the two stores hold plain values that a test
 * can also fill directly. Nothing here takes a lock.
 */
#pragma once
// Recording stand-ins for the desktop layers and the two secret stores.
#include "account/stores.hpp"
#include "platform/badge.hpp"
#include "platform/folder_picker.hpp"
#include "platform/opener.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn::testing {

struct RecordingOpener : Opener {
  std::vector<std::string> opened;
  std::optional<std::string> refusal;  // when set, every open fails with it
  std::expected<void, std::string> open(const std::string& uri) override {
    // A refused open is not added to `opened`.
    if (refusal) return std::unexpected(*refusal);
    opened.push_back(uri);
    return {};
  }
};

struct RecordingBadge : Badge {
  std::vector<std::uint32_t> shown;
  void show(std::uint32_t count) override { shown.push_back(count); }
};

// Answers every pick with the next scripted choice; nothing scripted drops the answer unsent.
struct ScriptedFolderPicker : FolderPicker {
  std::vector<std::optional<FolderChoice>> script;
  std::vector<std::string> titles;
  void pick(void*, const std::string& title, std::function<void(FolderChoice)> done) override {
    titles.push_back(title);
    // The choice is copied out before it is erased. An empty entry, like an empty script, means
    // `done` is never called.
    auto next = script.empty() ? std::nullopt : script.front();
    if (!script.empty()) script.erase(script.begin());
    if (next) done(*next);
  }
};

struct MapSessionStore : SessionStore {
  std::map<std::string, Tokens> sessions;
  std::expected<std::optional<Tokens>, std::string> load(const std::string& account) override {
    auto found = sessions.find(account);
    // An unknown account is a successful load without tokens, not an error.
    return found == sessions.end() ? std::nullopt : std::optional(found->second);
  }
  std::expected<void, std::string> save(const std::string& account, const Tokens& tokens) override {
    sessions[account] = tokens;
    return {};
  }
  void clear(const std::string& account) override { sessions.erase(account); }
};

struct MapKeyStore : KeyStore {
  std::optional<std::string> key;
  std::optional<std::string> get() override { return key; }
  std::expected<void, std::string> set(const std::string& value) override {
    key = value;
    return {};
  }
  void remove() override { key.reset(); }
};

}  // namespace vorn::testing
