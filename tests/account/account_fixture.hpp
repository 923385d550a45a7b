/*
 * Gives each test a service, keychain and client of its own and builds an AppState on them. The
 * state shares the fixture's store and client, so a session saved through one is seen through the
 * other.
 */
#pragma once
// An application state pointed at the service stand-in, with the session in memory and hooks that
// record what the sign-in commands asked of the rest of the application.
#include "account/account_hooks.hpp"
#include "account/keychain_stores.hpp"
#include "app/state_setup.hpp"
#include "ground/app_state.hpp"
#include "net/http_client.hpp"
#include "platform/keychain_memory.hpp"
#include "standin/account_service.hpp"
#include "standin/runtime.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace vorn::testing {

// Members are built in this order and destroyed in reverse: the service needs the server, the
// store needs the items, and the client needs the runtime's executor.
struct AccountFixture : ::testing::Test {
  TempDir dir;
  standin::Runtime runtime;
  standin::Server server;
  standin::AccountService service{server};
  std::shared_ptr<MemorySecretItems> items = std::make_shared<MemorySecretItems>();
  std::shared_ptr<SessionStore> store = keychain_session_store(items);
  std::shared_ptr<HttpClient> client = *HttpClient::create(runtime.executor(), {.proxy = {}});
  std::unique_ptr<AppState> st;
  AccountHooks hooks;

  // Guards the records below, which hooks may write from the runtime's side.
  std::mutex lock;
  std::vector<Json> events;
  std::vector<std::string> opened;
  int link_refreshes = 0;
  int link_resets = 0;
  int badge_clears = 0;

  AccountFixture() {
    Settings settings;
    // Sessions are filed under the address, so this has to equal the one session() looks up.
    settings.server = server.url();
    st = make_app_state({dir / "data", dir / "cache", settings, store, nullptr, client, std::nullopt});
    // The coroutine reaches `this` through the closure, so `hooks` must outlive the call. Its body
    // counts when awaited, not when merely called.
    hooks.refresh_running_link = [this]() -> boost::asio::awaitable<void> {
      std::lock_guard hold(lock);
      ++link_refreshes;
      co_return;
    };
    hooks.reset_running_link = [this]() -> boost::asio::awaitable<void> {
      std::lock_guard hold(lock);
      ++link_resets;
      co_return;
    };
    hooks.auth_changed = [this](Json payload) {
      std::lock_guard hold(lock);
      events.push_back(std::move(payload));
    };
    hooks.open_in_browser = [this](const std::string& address) -> std::expected<void, std::string> {
      std::lock_guard hold(lock);
      opened.push_back(address);
      return {};
    };
    hooks.clear_badge = [this] {
      std::lock_guard hold(lock);
      ++badge_clears;
    };
  }

  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return runtime.run(std::move(work));
  }
  // A store that can't be read makes value() throw, so it isn't mistaken for being signed out.
  std::optional<Tokens> session() { return store->load(server.url()).value(); }
};

}  // namespace vorn::testing
