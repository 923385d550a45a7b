// The preview command when no browser opens: the preview keeps running and the answer carries its
// address, so the page can offer it to copy.
#include "app/command_harness.hpp"
#include "app/state_setup.hpp"
#include "ground/app_state.hpp"
#include "ground/desktop.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

struct RefusingOpener : Opener {
  std::vector<std::string> asked;
  std::expected<void, std::string> open(const std::string& uri) override {
    asked.push_back(uri);
    return std::unexpected(std::string("no browser is set up"));
  }
};

class PreviewCommand : public ::testing::Test, protected testing::TestApp {
 protected:
  testing::TempDir dir;
  const std::string folder_id = "0123abcd-0000-4000-8000-000000000000";
  std::shared_ptr<RefusingOpener> opener = std::make_shared<RefusingOpener>();
  std::shared_ptr<Opener> earlier = desktop_layers().opener;

  void SetUp() override {
    testing::write_file(dir / "site" / "dist" / "index.html", "<h1>home</h1>");
    AppStateInputs inputs;
    inputs.data_dir = dir / "data";
    inputs.cache_dir = dir / "cache";
    inputs.settings.folders = {{folder_id, (dir / "site").string(), "site"}};
    app.manage(make_app_state(std::move(inputs)));
    desktop_layers().opener = opener;
  }
  void TearDown() override {
    testing::dispatch_and_wait(app, "preview_stop", {{"folderId", folder_id}});
    desktop_layers().opener = earlier;
  }
};

TEST_F(PreviewCommand, ABrowserThatDoesNotOpenLeavesTheAddressToCopy) {
  const Json reply = testing::dispatch_and_wait(app, "preview_start", {{"folderId", folder_id}, {"path", nullptr}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const Json& value = reply["value"];
  const std::string url = value["url"];
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  EXPECT_EQ(value["opened"], false);
  EXPECT_EQ(value["problem"], "no browser is set up");
  EXPECT_EQ(opener->asked, std::vector<std::string>{url});
  EXPECT_EQ(app.state()->previews.with([](auto& map) { return map.size(); }), 1u) << "the preview keeps running";
}

}  // namespace
}  // namespace vorn
