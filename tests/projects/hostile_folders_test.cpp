// A person's folders that never answer, outside Files: choosing one as a working folder through the
// window's command, publishing a site from one, and a home folder searched for the browser, on the
// application's own runtime with the threads vorn-desktop gives it. One folder holds a mount whose getattr, readdir and reads never answer, another is a mount
// whose server is gone. Every answer must come within its bound while a timer on the shared
// io_context and jobs on the blocking pool keep running, and a healthy folder must still be
// chosen and published.
#include "account/account_fixture.hpp"
#include "account/publish.hpp"
#include "app/app_context.hpp"
#include "app/assets.hpp"
#include "app/dispatcher.hpp"
#include "browserhost/chromium_find.hpp"
#include "ground/app.hpp"
#include "ground/desktop.hpp"
#include "ground/runtime.hpp"
#include "platform/folder_waits.hpp"
#include "shell/shell.hpp"
#include "shell_commands/doubles.hpp"
#include "standin/apps_service.hpp"
#include "support/hung_mount.hpp"
#include "support/timed_reply.hpp"
#include "support/stall_watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <glib.h>

#include <future>

namespace vorn {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Before main, while the process has one thread: mounts made here die with the process.
const std::string private_mounts = testing::enter_private_mounts();

// Room for a busy machine on top of each bound: a hang is never answered at all.
constexpr auto slack = 3s;

using testing::TimedReply;

struct HungFolders : testing::AccountFixture {
  standin::AppsService apps{server};
  fs::path home = dir / "home";
  fs::path site = dir / "Projects" / "site";
  std::shared_ptr<testing::ScriptedFolderPicker> picker = std::make_shared<testing::ScriptedFolderPicker>();
  AssetTable assets{{}};
  AppContext context = build_app_context(assets);
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<App> app;
  // Declared last, so ended first: every call hung on them returns before the runtime stops.
  std::unique_ptr<testing::HungMount> hung, dead;

  void SetUp() override {
    ASSERT_EQ(private_mounts, "") << "mounts of its own are needed to make hung ones";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    hung = std::make_unique<testing::HungMount>(dir / "Shared", testing::HungKind::hostile);
    ASSERT_EQ(hung->problem(), "");
    dead = std::make_unique<testing::HungMount>(dir / "Server", testing::HungKind::dead);
    ASSERT_EQ(dead->problem(), "");
    st->settings.with([&](Settings& s) {
      s.folders.push_back({"f-site", site.string(), "site"});
      s.folders.push_back({"f-hung", hung->path().string(), "Shared"});
      s.folders.push_back({"f-dead", dead->path().string(), "Server"});
    });
    service.add_person("ada@example.com", {"pw"});
    auto pair = service.issue("ada@example.com");
    ASSERT_TRUE(store->save(server.url(), {pair.access_token, pair.refresh_token, "dev-standin", 4'000'000'000}));
    apps.accept_deploys("notes");
    desktop_layers() = {nullptr, nullptr, picker};
    const RuntimeThreads threads = application_threads();
    runtime = std::make_unique<Runtime>(threads.workers, threads.blocking);
    app = std::make_unique<App>(context, *runtime, ExitStops{});
    app->manage(std::move(st));
  }

  void TearDown() override {
    desktop_layers() = {};
    if (!hung || !dead) return;
    const std::string places[] = {folder_place(hung->path()), folder_place(dead->path())};
    hung->end();
    dead->end();
    // The waits left behind end once their mounts do, and free their places.
    EXPECT_TRUE(testing::eventually(
        [&] { return std::ranges::all_of(places, [](const auto& p) { return folder_places().left_behind(p) == 0; }); },
        30s));
  }

  // `count` calls of `name` at once from the main window, answered while the main loop turns here.
  std::vector<std::shared_ptr<TimedReply>> call_all(const std::string& name, const Json& args, int count) {
    std::vector<std::shared_ptr<TimedReply>> answers;
    for (int i = 0; i < count; ++i) {
      answers.push_back(std::make_shared<TimedReply>());
      shell::Call call{name, args, "main", shell::Reply(answers.back())};
      EXPECT_TRUE(invoke_handler(*app, call));
    }
    const auto give_up = Clock::now() + 60s;
    while (Clock::now() < give_up && !std::ranges::all_of(answers, [](auto& a) { return a->answered(); }))
      g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(5ms);
    return answers;
  }

  void expect_answers(const std::vector<std::shared_ptr<TimedReply>>& answers, const Json& expected, Clock::duration bound,
                      const std::string& what) {
    for (const auto& one : answers) {
      ASSERT_TRUE(one->answered()) << what << " never answered";
      EXPECT_EQ(*one->envelope, expected) << what;
      EXPECT_LE(one->at - one->asked, bound) << what << " took "
                                               << std::chrono::duration_cast<std::chrono::milliseconds>(one->at - one->asked).count()
                                               << " ms";
    }
  }
};

Json failure(const std::string& sentence) { return Json{{"ok", false}, {"error", sentence}}; }

TEST_F(HungFolders, ChoosingAFolderThatDoesNotAnswerHoldsNoSharedThread) {
  const auto bound = 5s + slack;
  testing::StallWatch watch(*runtime);
  for (const fs::path& chosen : {hung->path(), dead->path()}) {
    const int count = static_cast<int>(application_threads().workers) + 2;
    picker->script.assign(count, FolderChoice{FolderChoice::Kind::chosen, chosen});
    expect_answers(call_all("folder_pick", Json::object(), count), failure(folder_not_answering), bound, chosen.string());
  }
  // A healthy folder is still chosen while both mounts hang.
  fs::create_directories(site);
  picker->script = {FolderChoice{FolderChoice::Kind::chosen, site}};
  auto healthy = call_all("folder_pick", Json::object(), 1);
  ASSERT_TRUE(healthy[0]->answered());
  EXPECT_EQ((*healthy[0]->envelope)["value"]["path"], fs::canonical(site).string()) << *healthy[0]->envelope;
  watch.stop();
  EXPECT_EQ(watch.unran(), 0u);
  testing::expect_no_stall(watch.io(), "a timer on the shared io_context");
  testing::expect_no_stall(watch.pool(), "jobs on the blocking pool");
}

TEST_F(HungFolders, PublishingFromAFolderThatDoesNotAnswerHoldsNoSharedThread) {
  SiteLimits limits;
  limits.read_bound = {3s, 3s};
  const auto bound = limits.read_bound.stall + slack;
  testing::StallWatch watch(*runtime);
  auto publish_at = [&](std::string folder_id) {
    return asio::co_spawn(runtime->executor(),
                          publish(*app->state(), PublishArgs{std::move(folder_id), std::nullopt, "notes", "public", std::nullopt}, limits),
                          asio::use_future);
  };
  for (const std::string folder_id : {"f-hung", "f-dead"}) {
    std::vector<std::future<std::expected<Json, std::string>>> pending;
    const auto asked = Clock::now();
    for (unsigned i = 0; i < application_threads().workers + 2; ++i) pending.push_back(publish_at(folder_id));
    for (auto& one : pending) {
      ASSERT_EQ(one.wait_until(asked + 60s), std::future_status::ready) << folder_id << " never answered";
      EXPECT_LE(Clock::now() - asked, bound) << folder_id;
      auto answer = one.get();
      ASSERT_FALSE(answer) << folder_id;
      EXPECT_EQ(answer.error(), folder_not_answering) << folder_id;
    }
  }
  // A healthy folder still publishes while both mounts hang.
  testing::write_file(site / "dist" / "index.html", "<h1>hi</h1>");
  auto healthy = publish_at("f-site").get();
  ASSERT_TRUE(healthy) << healthy.error();
  EXPECT_EQ((*healthy)["url"], "https://notes.apps.example.test/");
  EXPECT_EQ(apps.deploys().size(), 1u);
  watch.stop();
  EXPECT_EQ(watch.unran(), 0u);
  testing::expect_no_stall(watch.io(), "a timer on the shared io_context");
  testing::expect_no_stall(watch.pool(), "jobs on the blocking pool");
}

TEST_F(HungFolders, TheBrowserIsFoundWhileTheHomeFolderDoesNotAnswer) {
  // The browser status asks on the blocking pool, a search per status, eight at once.
  testing::StallWatch watch(*runtime);
  std::vector<std::future<ChromeSearch>> pending;
  const auto asked = Clock::now();
  for (const fs::path& home : {hung->path(), dead->path()})
    for (int i = 0; i < 8; ++i) {
      auto search = std::make_shared<std::promise<ChromeSearch>>();
      pending.push_back(search->get_future());
      asio::post(runtime->blocking(), [search, home] { search->set_value(find_chrome(browser_folders(home))); });
    }
  for (auto& one : pending) {
    ASSERT_EQ(one.wait_until(asked + 60s), std::future_status::ready) << "a search never answered";
    const ChromeSearch found = one.get();
    // Debian's Chromium, in the system's folder, is still found.
    ASSERT_TRUE(found.chrome);
    EXPECT_EQ(found.chrome->executable, "/usr/lib/chromium/chromium");
  }
  // Each search passes over the home folder's three places within their bounds, one after another.
  EXPECT_LE(Clock::now() - asked, 2 * 3 * 2s + slack);
  watch.stop();
  EXPECT_EQ(watch.unran(), 0u);
  testing::expect_no_stall(watch.io(), "a timer on the shared io_context");
}

}  // namespace
}  // namespace vorn
