#pragma once
// An application without a window whose state points at the service stand-in (accounts, the link
// route and the browser switch), with the session in memory and the events it emits recorded.
#include "account/keychain_stores.hpp"
#include "app/app_hooks.hpp"
#include "app/exit_stops.hpp"
#include "app/state_setup.hpp"
#include "browserhost/browser_slot.hpp"
#include "core/unix_time.hpp"
#include "ground/app_state.hpp"
#include "link/link_refresh.hpp"
#include "net/http_client.hpp"
#include "platform/keychain_memory.hpp"
#include "standin/account_service.hpp"
#include "standin/browser_switch_service.hpp"
#include "standin/link_service.hpp"
#include "support/fixtures.hpp"
#include "../app/command_harness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

namespace vorn::testing {

class LinkApp : public ::testing::Test {
 protected:
  LinkApp() {
    Settings settings;
    settings.server = server_.url();
    settings.mac_browser_assistant = "a1";
    app_.manage(make_app_state({dir_ / "data", dir_ / "cache", settings, store_, nullptr, client_, std::nullopt}));
    app_.attach_shell(nullptr, [this](std::string_view, std::string_view event, const Json&) {
      std::lock_guard hold(lock_);
      events_.emplace_back(event);
    });
  }
  // The order matters: run needs a live runtime to finish the link's reset, and the shell callback
  // captures this fixture, so it is detached before the members it writes to are destroyed.
  ~LinkApp() override {
    run(reset_running_link(app_));
    app_.attach_shell(nullptr, {});
    runtime_.stop();
  }

  void sign_in() {
    auto pair = accounts_.issue("p@example.com");
    ASSERT_TRUE(store_->save(server_.url(), Tokens{pair.access_token, pair.refresh_token, "dev", unix_now() + 3600}));
  }
  // Blocks the calling thread until the work ends and rethrows what it threw, so call it from the
  // test thread, not from the runtime.
  void run(boost::asio::awaitable<void> work) {
    boost::asio::co_spawn(runtime_.executor(), std::move(work), boost::asio::use_future).get();
  }
  void refresh() { run(refresh_running_link(app_)); }
  std::size_t changes() {
    std::lock_guard hold(lock_);
    return std::count(events_.begin(), events_.end(), "mac-browser-changed");
  }
  AppState& st() { return *app_.state(); }
  bool running() { return current_link(st()) != nullptr; }
  // The application's side has the connection once it answers a ping.
  void wait_connected() {
    link_.send_text(R"({"ping":1})");
    ASSERT_TRUE(link_.wait_received([](const auto& messages) { return !messages.empty(); }));
  }

  // Declaration order is part of the setup: the services hold on to server_, and app_ is built on
  // context_ and runtime_, so it is also destroyed before them.
  TempDir dir_;
  standin::Server server_;
  standin::AccountService accounts_{server_};
  standin::LinkService link_{server_};
  standin::BrowserSwitchService switches_{server_, {"a1", "a2"}};
  AssetTable assets_{{}};
  AppContext context_ = build_app_context(assets_);
  Runtime runtime_{2, 2};
  App app_{context_, runtime_, default_exit_stops(), app_hooks()};
  std::shared_ptr<SessionStore> store_ = keychain_session_store(std::make_shared<MemorySecretItems>());
  std::shared_ptr<HttpClient> client_ = *HttpClient::create(runtime_.executor(), {.proxy = {}});
  std::mutex lock_;
  std::vector<std::string> events_;
};

}  // namespace vorn::testing
