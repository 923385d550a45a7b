#include "account/keychain_stores.hpp"
#include "account/stores.hpp"
#include "app/small_commands.hpp"
#include "app/state_setup.hpp"
#include "ground/app_state.hpp"
#include "platform/keychain_memory.hpp"
#include "support/fixtures.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace vorn {
namespace {

Json state_reply(AppState& st) {
  boost::asio::io_context io;
  const SandboxState sandbox{};  // named: the reply keeps a reference and runs after this statement
  auto reply = boost::asio::co_spawn(io, app_state_reply(st, sandbox, false), boost::asio::use_future);
  io.run();
  return reply.get();
}

const std::string server = "https://vorn.molvari.tech";
const Tokens session{"at", "rt", "dev", 1700000000};

struct KeychainStoresTest : ::testing::Test {
  std::shared_ptr<MemorySecretItems> items = std::make_shared<MemorySecretItems>();
  std::shared_ptr<SessionStore> sessions = keychain_session_store(items);
  std::shared_ptr<KeyStore> keys = keychain_key_store(items);
};

TEST_F(KeychainStoresTest, ASessionIsStoredCompactUnderTheAddress) {
  ASSERT_TRUE(sessions->save(server, session));
  EXPECT_EQ(items->items(), (std::map<std::string, std::string>{
                                {server, R"({"access_token":"at","refresh_token":"rt","device_id":"dev","expires_at":1700000000})"}}));
  EXPECT_EQ(sessions->load(server), session);
  EXPECT_EQ(sessions->load("https://other.example"), std::nullopt);
}

TEST_F(KeychainStoresTest, ARefusedNameMovesTheItemToTheNextAndTheOthersAreRemoved) {
  items->plant(server + " #2", "stale");
  items->plant(server + " #4", "stale");
  items->refuse_writes(server);
  items->refuse_writes(server + " #2");
  ASSERT_TRUE(sessions->save(server, session));
  auto stored = items->items();
  EXPECT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored.contains(server + " #3"));
  EXPECT_EQ(sessions->load(server), session);
}

TEST_F(KeychainStoresTest, AllNamesRefusedGivesTheKeychainsLastMessage) {
  for (const auto& name : keychain_accounts(server)) items->refuse_writes(name);
  auto saved = sessions->save(server, session);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "couldn't save to the keychain: The item could not be written");
}

TEST_F(KeychainStoresTest, RenewedTokensTheKeychainRefusesStillServeThisRun) {
  ASSERT_TRUE(sessions->save(server, session));
  for (const std::string& address : {server, std::string("https://other.example")})
    for (const auto& name : keychain_accounts(address)) items->refuse_writes(name);
  const Tokens renewed{"at2", "rt2", "dev", 1700003600};
  EXPECT_FALSE(sessions->save(server, renewed));
  // The service retired the old tokens when it gave these: forgetting them would sign the person out.
  EXPECT_EQ(sessions->load(server).value(), renewed);
  // A first session the keychain refuses is not kept: the sign-in failed.
  EXPECT_FALSE(sessions->save("https://other.example", session));
  EXPECT_EQ(sessions->load("https://other.example").value(), std::nullopt);
}

TEST_F(KeychainStoresTest, UnreadableSessionItemsAreSkipped) {
  struct Case {
    std::string first;
    std::optional<Tokens> loaded;
  } cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_at":1})", Tokens{"a2", "r2", "d2", 2}},  // no device_id
      {R"(["a","r","d",5])", Tokens{"a", "r", "d", 5}},                                           // array form
      {R"({"access_token":"a","refresh_token":"r","device_id":"d","expires_at":-1})", Tokens{"a2", "r2", "d2", 2}},
      {R"({"access_token":"a","refresh_token":"r","device_id":"d","expires_at":1} x)", Tokens{"a2", "r2", "d2", 2}},
  };
  for (const auto& c : cases) {
    items->plant(server, c.first);
    items->plant(server + " #2", serialize_tokens(Tokens{"a2", "r2", "d2", 2}));
    // A fresh store, as at start-up: a store keeps what it has read.
    EXPECT_EQ(keychain_session_store(items)->load(server).value(), c.loaded) << c.first;
  }
}

TEST_F(KeychainStoresTest, ClearRemovesEveryNameAndIgnoresRefusals) {
  for (const auto& name : keychain_accounts(server)) items->plant(name, serialize_tokens(session));
  items->refuse_erasing(server + " #3");
  sessions->clear(server);
  EXPECT_EQ(items->items().size(), 1u);
  EXPECT_EQ(sessions->load(server), session);  // the keychain kept what it refused to delete
}

TEST_F(KeychainStoresTest, TheFirstReadableKeyDecides) {
  struct Case {
    std::string first;
    std::optional<std::string> key;
  } cases[] = {
      {"sk-12345678", "sk-12345678"},
      {"1234567", std::nullopt},
      {std::string(513, 'k'), std::nullopt},
      {std::string(512, 'k'), std::string(512, 'k')},
      {"has blank1", std::nullopt},
      {"n\xc3\xa4ive-key", std::nullopt},
  };
  for (const auto& c : cases) {
    items->plant(std::string(ollama_key_account), c.first);
    items->plant(std::string(ollama_key_account) + " #2", "valid-later-key");
    EXPECT_EQ(keychain_key_store(items)->get(), c.key) << c.first;
  }
  (void)items->erase(std::string(ollama_key_account));
  EXPECT_EQ(keychain_key_store(items)->get(), "valid-later-key");
}

// Counts the keychain's round trips.
class CountingItems final : public SecretItems {
 public:
  std::expected<std::optional<std::string>, std::string> read(const std::string& account) override {
    ++calls;
    return inner.read(account);
  }
  std::expected<void, std::string> write(const std::string& account, const std::string& text) override {
    ++calls;
    return inner.write(account, text);
  }
  std::expected<void, std::string> erase(const std::string& account) override {
    ++calls;
    return inner.erase(account);
  }
  MemorySecretItems inner;
  int calls = 0;
};

TEST(KeychainStoresMemory, ABurstOfAppStateCallsLeavesTheKeychainAlone) {
  auto items = std::make_shared<CountingItems>();
  vorn::testing::TempDir dir;
  AppStateInputs inputs;
  inputs.data_dir = dir / "data";
  inputs.cache_dir = dir / "cache";
  inputs.settings.server = server;
  inputs.token_store = keychain_session_store(items);
  inputs.ollama_key_store = keychain_key_store(items);
  auto st = make_app_state(std::move(inputs));
  ASSERT_TRUE(st->token_store->save(server, session));
  ASSERT_TRUE(st->ollama_key_store->set("ollama-secret"));
  const int before = items->calls;
  for (int i = 0; i < 1000; ++i) {
    const Json reply = state_reply(*st);
    ASSERT_EQ(reply["signed_in"], true);
    ASSERT_EQ(reply["ollama_key"], true);
  }
  EXPECT_EQ(items->calls, before);
  st->token_store->clear(server);
  EXPECT_EQ(state_reply(*st)["signed_in"], false);
}

// A write still on its way when its caller stops waiting: whatever the caller was told is what the
// keychain holds once the write lands.
TEST(KeychainStoresLate, AWriteLandingAfterItsCallerGaveUpAgreesWithItsAnswer) {
  const Tokens renewed{"at2", "rt2", "dev", 1700003600};
  struct Case {
    const char* what;
    bool renewal;
  } cases[] = {{"a first session: told it failed, and not kept", false},
               {"renewed tokens of a session in use: told they were kept, and kept", true}};
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    auto items = std::make_shared<MemorySecretItems>();
    auto sessions = keychain_session_store(items);
    if (one.renewal) {
      ASSERT_TRUE(sessions->save(server, session));
    }
    items->hold_writes(true);
    const auto answer = sessions->save(server, renewed);
    EXPECT_EQ(answer.has_value(), one.renewal);
    if (!answer) {
      EXPECT_EQ(answer.error(), "couldn't save to the keychain: " + std::string(keychain_not_answering));
    }
    items->hold_writes(false);
    // The late write has ended once the keychain takes another use.
    ASSERT_TRUE(vorn::testing::eventually([&] { return sessions->load("https://other.example").has_value(); }));
    EXPECT_EQ(items->read(server).value(), one.renewal ? std::optional(serialize_tokens(renewed)) : std::nullopt);
    EXPECT_EQ(keychain_session_store(items)->load(server).value(), one.renewal ? std::optional(renewed) : std::nullopt);
  }
  // Signing out while renewed tokens wait for the keyring: once they land, the sign-out holds.
  auto items = std::make_shared<MemorySecretItems>();
  auto sessions = keychain_session_store(items);
  ASSERT_TRUE(sessions->save(server, session));
  items->hold_writes(true);
  EXPECT_TRUE(sessions->save(server, renewed));
  sessions->clear(server);
  EXPECT_EQ(sessions->load(server).value(), std::nullopt);
  items->hold_writes(false);
  ASSERT_TRUE(vorn::testing::eventually([&] { return sessions->load("https://other.example").has_value(); }));
  EXPECT_EQ(items->items(), (std::map<std::string, std::string>{}));

  // The Ollama key is set by the person, who is told whether it was kept.
  items->hold_writes(true);
  EXPECT_FALSE(keychain_key_store(items)->set("ollama-secret"));
  items->hold_writes(false);
  ASSERT_TRUE(vorn::testing::eventually([&] { return keychain_session_store(items)->load(server).has_value(); }));
  EXPECT_EQ(items->items(), (std::map<std::string, std::string>{}));
}

// The start reads the session before the person signs in; a start signed out remembers "nothing
// stored", which is no sign-out: the first session written after it is kept for the next start.
// A sign-out that comes while that write waits for the keychain still has the last word.
TEST(KeychainStoresLate, AFirstSessionAfterAStartSignedOutOutlivesTheRunUnlessASignOutFollows) {
  for (const bool awaited : {false, true}) {
    SCOPED_TRACE(awaited ? "saved from a task" : "saved on the caller's thread");
    auto items = std::make_shared<MemorySecretItems>();
    auto sessions = keychain_session_store(items);
    ASSERT_EQ(sessions->load(server).value(), std::nullopt);  // the start's own read
    if (awaited) {
      boost::asio::io_context io;
      auto saved = boost::asio::co_spawn(io, sessions->save_async(server, session), boost::asio::use_future);
      io.run();
      ASSERT_TRUE(saved.get());
    } else {
      ASSERT_TRUE(sessions->save(server, session));
    }
    EXPECT_EQ(keychain_session_store(items)->load(server).value(), session) << "lost at the next start";
  }

  auto items = std::make_shared<MemorySecretItems>();
  auto sessions = keychain_session_store(items);
  ASSERT_EQ(sessions->load(server).value(), std::nullopt);
  items->hold_writes(true);
  std::thread signing_in([&] { (void)sessions->save(server, session); });
  ASSERT_TRUE(vorn::testing::eventually([&] { return items->writes_waiting() == 1; }));
  std::thread signing_out([&] { sessions->clear(server); });  // waits behind the held write
  items->hold_writes(false);
  signing_in.join();
  signing_out.join();
  EXPECT_EQ(items->items(), (std::map<std::string, std::string>{}));
  EXPECT_EQ(keychain_session_store(items)->load(server).value(), std::nullopt);
}

TEST_F(KeychainStoresTest, TheKeyIsSetAndDeletedUnderItsAccount) {
  ASSERT_TRUE(keys->set("ollama-secret"));
  EXPECT_EQ(items->read("ollama-api-key"), "ollama-secret");
  keys->remove();
  EXPECT_EQ(keys->get(), std::nullopt);
  EXPECT_TRUE(items->items().empty());
}

}  // namespace
}  // namespace vorn
