// The real keychain: libsecret against gnome-keyring on a private session bus (see with_keyring.sh),
// and a machine without a Secret Service.
#include "account/access.hpp"
#include "account/keychain_stores.hpp"
#include "account/sign_in.hpp"
#include "app/small_commands.hpp"
#include "app/state_setup.hpp"
#include "config/app_identity.hpp"
#include "ground/app_state.hpp"
#include "ground/runtime.hpp"
#include "net/http_client.hpp"
#include "standin/account_service.hpp"
#include "support/fixtures.hpp"
#include "support/stall_watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn {
namespace {

using namespace std::chrono_literals;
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

// The process that owns the Secret Service's name on the session bus; 0 when none does.
pid_t secret_service_process() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 0;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

// The keyring daemon stopped (SIGSTOP) until `resume`; a watcher process continues it should this
// process die first, so that no stopped daemon outlives the test.
class StoppedKeyring {
 public:
  explicit StoppedKeyring(pid_t daemon) : daemon_(daemon) {
    const pid_t test = ::getpid();
    watcher_ = ::fork();
    if (watcher_ == 0) {
      sigset_t ends;
      sigemptyset(&ends);
      sigaddset(&ends, SIGTERM);
      sigprocmask(SIG_BLOCK, &ends, nullptr);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      int signal = 0;
      if (::getppid() == test) sigwait(&ends, &signal);
      ::kill(daemon, SIGCONT);
      ::_exit(0);
    }
    ::kill(daemon_, SIGSTOP);
  }
  ~StoppedKeyring() { resume(); }
  void resume() {
    if (watcher_ <= 0) return;
    ::kill(daemon_, SIGCONT);
    ::kill(watcher_, SIGTERM);
    ::waitpid(watcher_, nullptr, 0);
    watcher_ = -1;
  }

 private:
  pid_t daemon_;
  pid_t watcher_ = -1;
};

// The application's runtime and state on the given stores, and a second address where ada signs
// in through the service stand-in.
struct SignInWorld {
  SignInWorld(std::shared_ptr<SessionStore> sessions, std::shared_ptr<KeyStore> keys) {
    service.add_person("ada@example.com", {"pw"});
    Settings settings;
    settings.server = service_server.url();
    st = make_app_state({dir / "data", dir / "cache", settings, std::move(sessions), std::move(keys), client, std::nullopt});
    hooks.refresh_running_link = []() -> boost::asio::awaitable<void> { co_return; };
  }
  ~SignInWorld() { runtime.stop(); }
  std::future<std::expected<Json, std::string>> sign_in() {
    return boost::asio::co_spawn(runtime.executor(), auth_sign_in(*st, hooks, "ada@example.com", "pw", std::nullopt),
                                 boost::asio::use_future);
  }

  const RuntimeThreads threads = application_threads();
  Runtime runtime{threads.workers, threads.blocking};
  std::shared_ptr<HttpClient> client = *HttpClient::create(runtime.executor(), {.proxy = {}});
  standin::Server service_server;
  standin::AccountService service{service_server};
  testing::TempDir dir;
  std::shared_ptr<AppState> st;
  AccountHooks hooks;
};

TEST(SystemKeychain, AStoppedKeyringAnswersWithinItsBoundAndLosesNothing) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run through with_keyring.sh";
  using Clock = std::chrono::steady_clock;
  auto items = system_keychain(std::string(config::bundle_id));
  const Tokens tokens{"at-1", "rt-1", "dev-1", 4000000000};
  ASSERT_TRUE(keychain_session_store(items)->save(server, tokens));
  ASSERT_TRUE(keychain_key_store(items)->set("ollama-key-123"));
  const pid_t daemon = secret_service_process();
  ASSERT_GT(daemon, 0);

  // Fresh stores, as at start-up: nothing is known yet, so every answer must come from the keychain.
  auto sessions = keychain_session_store(items);
  auto keys = keychain_key_store(items);
  SignInWorld world(sessions, keys);
  Runtime& runtime = world.runtime;
  auto& client = world.client;
  auto& st = world.st;
  auto sign_in = [&] { return world.sign_in(); };
  const auto bound = keychain_wait + 3s;  // room for a busy machine: a hang never answers
  {
    StoppedKeyring stopped(daemon);
    testing::StallWatch watch(runtime);
    // The window's start-of-session report, eight at once: it asks the keychain for the session
    // and the Ollama key, on a timer and not on a shared thread.
    std::vector<std::future<Json>> reports;
    const auto reported = Clock::now();
    const SandboxState sandbox{};  // named: the reports keep a reference and run after their statement
    for (int i = 0; i < 8; ++i)
      reports.push_back(boost::asio::co_spawn(runtime.executor(), app_state_reply(*st, sandbox, false), boost::asio::use_future));
    for (auto& one : reports) {
      ASSERT_EQ(one.wait_until(reported + 60s), std::future_status::ready) << "the report never answered";
      EXPECT_LE(Clock::now() - reported, bound);
      EXPECT_EQ(one.get()["signed_in"], false);
    }
    // Requests needing the session, eight at once on the shared runtime, as the streams would ask.
    std::vector<std::future<TokenResult>> asked;
    const auto start = Clock::now();
    for (int i = 0; i < 8; ++i)
      asked.push_back(boost::asio::co_spawn(runtime.executor(), access_token(*client, *sessions, server), boost::asio::use_future));
    for (auto& one : asked) {
      ASSERT_EQ(one.wait_until(start + 60s), std::future_status::ready) << "a token read never answered";
      EXPECT_LE(Clock::now() - start, bound);
      auto token = one.get();
      // Not "nobody is signed in": that would sign the person out.
      ASSERT_FALSE(token);
      EXPECT_EQ(token.error(), keychain_not_answering);
    }
    // Signing in answers, and says why it did not keep the session.
    const auto saving = Clock::now();
    auto signed_in = sign_in();
    ASSERT_EQ(signed_in.wait_until(saving + 60s), std::future_status::ready) << "signing in never answered";
    EXPECT_EQ(signed_in.get(), std::unexpected("couldn't save to the keychain: " + std::string(keychain_not_answering)));
    EXPECT_EQ(keys->get(), std::nullopt);
    EXPECT_LE(Clock::now() - saving, bound);
    watch.stop();
    EXPECT_EQ(watch.unran(), 0u);
    testing::expect_no_stall(watch.io(), "a timer on the shared io_context");
    testing::expect_no_stall(watch.pool(), "jobs on the blocking pool");
  }
  // The keyring answers again: what it holds is intact, and the stores read it.
  EXPECT_TRUE(testing::eventually([&] { return sessions->load(server) == tokens; }, 60s));
  EXPECT_EQ(items->read(server), serialize_tokens(tokens));
  EXPECT_TRUE(testing::eventually([&] { return keys->get() == "ollama-key-123"; }, 60s));
  EXPECT_EQ(sign_in().get(), (Json{{"status", "signed_in"}}));
  EXPECT_TRUE(boost::asio::co_spawn(runtime.executor(), signed_in_at(sessions.get(), world.service_server.url()),
                                    boost::asio::use_future)
                  .get());
}

// A sign-in whose session the stopped keyring could not take in time: once the keyring wakes it
// holds the session only if the sign-in said it was kept.
TEST(SystemKeychain, ASignInToldItFailedLeavesNoSessionOnceTheKeyringWakes) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run through with_keyring.sh";
  auto items = system_keychain(std::string(config::bundle_id));
  auto sessions = keychain_session_store(items);
  ASSERT_TRUE(sessions->load(server));  // the connection to the keyring is made before it stops
  const pid_t daemon = secret_service_process();
  ASSERT_GT(daemon, 0);
  SignInWorld world(sessions, keychain_key_store(items));
  const std::string address = world.service_server.url();

  std::expected<Json, std::string> answer;
  {
    StoppedKeyring stopped(daemon);
    answer = world.sign_in().get();
  }
  // The write given up on has ended once the store takes another use.
  ASSERT_TRUE(testing::eventually([&] { return sessions->load("https://elsewhere.example").has_value(); }, 60s));
  std::optional<std::string> held;
  for (const auto& name : keychain_accounts(address))
    if (auto text = items->read(name).value()) held = text;
  if (answer) {
    EXPECT_TRUE(held);
  } else {
    EXPECT_EQ(answer.error(), "couldn't save to the keychain: " + std::string(keychain_not_answering));
    EXPECT_EQ(held, std::nullopt);
    EXPECT_EQ(keychain_session_store(items)->load(address).value(), std::nullopt);
  }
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
