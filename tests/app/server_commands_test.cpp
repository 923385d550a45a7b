#include "app/server_commands.hpp"
#include "account/pending.hpp"
#include "app/state_setup.hpp"
#include "ground/app_state.hpp"
#include "ground/settings.hpp"
#include "support/fixtures.hpp"
#include "command_harness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace vorn {
namespace {

class ServerCommandsTest : public ::testing::Test, protected testing::TestApp {
 protected:
  testing::TempDir data;
  AppState* st = nullptr;

  void SetUp() override {
    AppStateInputs inputs;
    inputs.data_dir = data.path();
    inputs.cache_dir = data / "cache";
    inputs.settings.mac_browser_assistant = "asst_b";
    inputs.settings.mac_files_assistant = "asst_f";
    inputs.settings.messages_assistant = "asst_m";
    app.manage(make_app_state(std::move(inputs)));
    st = app.state();
  }

  template <class Awaitable>
  auto run(Awaitable work) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.run();
    return done.get();
  }

  std::expected<std::string, std::string> set_server(std::optional<std::string> typed) {
    return run(set_server_address(app, *st, std::move(typed)));
  }
};

TEST_F(ServerCommandsTest, StoresTheNormalisedAddressAndAnswersTheOneInUse) {
  struct Case {
    std::optional<std::string> typed;
    std::string answer;
    std::optional<std::string> stored;
  } cases[] = {
      {"  Vorn.Example.ORG/ ", "https://vorn.example.org", "https://vorn.example.org"},
      {"https://vorn.example.org:443", "https://vorn.example.org", "https://vorn.example.org"},
      {"localhost:8080", "https://localhost:8080", "https://localhost:8080"},
      {"http://box.local", "http://box.local", "http://box.local"},
      {"https://vorn.molvari.tech/", "https://vorn.molvari.tech", std::nullopt},  // the built-in one
      {"", "https://vorn.molvari.tech", std::nullopt},
      {std::nullopt, "https://vorn.molvari.tech", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set_server(c.typed), c.answer) << c.typed.value_or("(none)");
    EXPECT_EQ(read_settings(data / "settings.json").server, c.stored) << c.typed.value_or("(none)");
  }
}

TEST_F(ServerCommandsTest, RefusalsChangeNothing) {
  struct Case {
    std::string typed, sentence;
  } cases[] = {
      {"///", "Enter the address of your Vorn, like https://vorn.example.com"},
      {"https://vorn.example.org/api", "Enter just the address of your Vorn, like https://vorn.example.com"},
      {"http://10.0.0.5", "Vorn needs a secure (https) address"},
  };
  st->pending->sso.with([](auto& slot) { slot = PendingSignIn{}; });
  for (const auto& c : cases) EXPECT_EQ(set_server(c.typed).error(), c.sentence) << c.typed;
  EXPECT_TRUE(st->pending->sso.copy());
  EXPECT_FALSE(std::filesystem::exists(data / "settings.json"));
}

TEST_F(ServerCommandsTest, AChangedAddressClearsTheComputerAssistantsAndThePendingSignIns) {
  st->pending->connect.with([](auto& slot) { slot = PendingSignIn{}; });
  ASSERT_TRUE(set_server(""));  // the same (built-in) address: the assistants stay
  EXPECT_EQ(settings_snapshot(*st).mac_browser_assistant, "asst_b");
  EXPECT_FALSE(st->pending->connect.copy());

  ASSERT_TRUE(set_server("vorn.example.org"));
  const Settings after = read_settings(data / "settings.json");
  EXPECT_FALSE(after.mac_browser_assistant);
  EXPECT_FALSE(after.mac_files_assistant);
  EXPECT_EQ(after.messages_assistant, "asst_m");  // the Messages bridge keeps its assistant
}

TEST_F(ServerCommandsTest, DemoSwitchIsWrittenAndAWriteFailureIsTheSentence) {
  ASSERT_TRUE(run(set_demo_mode(app, *st, true)));
  EXPECT_TRUE(read_settings(data / "settings.json").demo);
  ASSERT_TRUE(run(set_demo_mode(app, *st, false)));
  EXPECT_FALSE(read_settings(data / "settings.json").demo);

  std::filesystem::remove(data / "settings.json");
  std::filesystem::create_directory(data / "settings.json");  // a folder where the file belongs
  auto failed = run(set_demo_mode(app, *st, true));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("(os error"), std::string::npos) << failed.error();
  EXPECT_FALSE(settings_snapshot(*st).demo);  // a change the file does not hold is undone
}

}  // namespace
}  // namespace vorn
