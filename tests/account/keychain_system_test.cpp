// The real keychain: libsecret against gnome-keyring on a private session bus (see with_keyring.sh),
// and a machine without a Secret Service.
#include "account/keychain_stores.hpp"
#include "config/app_identity.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vorn {
namespace {

const std::string server = "http://127.0.0.1:8080";

TEST(SystemKeychain, StoresReadsAndDeletesSessionsAndTheKey) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run through with_keyring.sh";
  auto items = system_keychain(std::string(config::bundle_id));
  auto sessions = keychain_session_store(items);
  auto keys = keychain_key_store(items);
  Tokens tokens{"at-1", "rt-1", "dev-1", 1800000000};

  auto saved = sessions->save(server, tokens);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(items->read(server), serialize_tokens(tokens));
  EXPECT_EQ(sessions->load(server), tokens);
  Tokens renewed{"at-2", "rt-2", "dev-1", 1800003600};
  ASSERT_TRUE(sessions->save(server, renewed));
  EXPECT_EQ(sessions->load(server), renewed);
  EXPECT_EQ(sessions->load("https://elsewhere.example"), std::nullopt);

  ASSERT_TRUE(keys->set("ollama-key-123"));
  EXPECT_EQ(keys->get(), "ollama-key-123");

  sessions->clear(server);
  EXPECT_EQ(sessions->load(server), std::nullopt);
  EXPECT_EQ(keys->get(), "ollama-key-123");
  keys->remove();
  EXPECT_EQ(keys->get(), std::nullopt);
}

std::vector<std::filesystem::path> files_under(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) found.push_back(entry.path());
  return found;
}

TEST(NoSecretService, SavingFailsWithTheSentenceAndWritesNothing) {
  testing::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
  unsetenv("DISPLAY");
  auto items = system_keychain(std::string(config::bundle_id));
  auto sessions = keychain_session_store(items);

  auto saved = sessions->save(server, Tokens{"at", "rt", "dev", 1});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("couldn't save to the keychain: ")) << saved.error();
  EXPECT_GT(saved.error().size(), std::string("couldn't save to the keychain: ").size());
  EXPECT_FALSE(keychain_key_store(items)->set("ollama-key-123"));
  // Without a keychain nothing is known about a session: a failure, not "nobody signed in".
  EXPECT_FALSE(sessions->load(server));
  EXPECT_TRUE(files_under(home.path()).empty());
}

}  // namespace
}  // namespace vorn
