// The fixed configuration and what the shell builds on it without a window: the updater switch,
// the permission model, the asset table and its serving, the channel's message checks and the
// payloads of the events the sinks send.
#include "app/command_harness.hpp"
#include "app/interface_scheme.hpp"
#include "ground/events.hpp"
#include "shell/channel.hpp"
#include "shell/page_account.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(UpdaterConfigured, OnlyAKeyThatIsNotBlank) {
  struct Case {
    Json plugins;
    bool configured;
  };
  const Case cases[] = {
      {Json::object(), false},
      {{{"updater", "key"}}, false},
      {{{"updater", {{"endpoints", Json::array()}}}}, false},
      {{{"updater", {{"pubkey", 5}}}}, false},
      {{{"updater", {{"pubkey", ""}}}}, false},
      {{{"updater", {{"pubkey", " \t\n "}}}}, false},
      {{{"updater", {{"pubkey", " dW50cnVzdGVkIGNvbW1lbnQ= "}}}}, true},
  };
  AssetTable assets{{}};
  AppContext context = build_app_context(assets);
  for (const Case& c : cases) {
    context.plugins = c.plugins;
    EXPECT_EQ(updater_configured(context), c.configured) << c.plugins;
  }
}

TEST(AppContext, WindowAndAddOnSettings) {
  AssetTable assets{{}};
  const AppContext context = build_app_context(assets);
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "Vorn");
  EXPECT_EQ(std::tie(context.window.width, context.window.height, context.window.min_width, context.window.min_height),
            std::make_tuple(1280, 820, 960, 620));
  EXPECT_EQ(context.plugins["deep-link"], (Json{{"desktop", {{"schemes", {"vorn"}}}}}));
  EXPECT_EQ(context.plugins["updater"]["endpoints"], Json::array({"https://vorn.molvari.tech/desktop/latest.json"}));
  EXPECT_FALSE(context.content_policy.empty());
}

TEST(PermissionModel, OnlyTheMainWindowMayInvokeTheApplicationsCommands) {
  AssetTable assets{{}};
  const AppContext context = build_app_context(assets);
  const PermissionModel& model = context.permissions;
  EXPECT_EQ(model.app_acl.size(), 152u);
  EXPECT_EQ(model.resolved.size(), 76u);
  EXPECT_EQ(model.capability.identifier, "main");
  const auto allow = std::find_if(model.app_acl.begin(), model.app_acl.end(),
                                  [](const Permission& p) { return p.identifier == "allow-account-2fa-enable"; });
  ASSERT_NE(allow, model.app_acl.end());
  EXPECT_EQ(allow->allow, std::vector<std::string>{"account_2fa_enable"});
  const auto deny = std::find_if(model.app_acl.begin(), model.app_acl.end(),
                                 [](const Permission& p) { return p.identifier == "deny-account-2fa-enable"; });
  ASSERT_NE(deny, model.app_acl.end());
  EXPECT_EQ(deny->deny, std::vector<std::string>{"account_2fa_enable"});
  EXPECT_TRUE(deny->allow.empty());

  EXPECT_TRUE(model.allows("folders_list", "main"));
  EXPECT_TRUE(model.allows("update_install", "main"));
  EXPECT_FALSE(model.allows("folders_list", "preview"));
  EXPECT_FALSE(model.allows("App_State", "main"));
  EXPECT_FALSE(model.allows("plugin:dialog|open", "main"));
  EXPECT_FALSE(model.allows("plugin:event|emit", "main"));
}

std::vector<unsigned char> brotli(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

struct FixtureTable {
  std::string page = "<!doctype html><title>Vorn</title><div id=root></div>";
  std::string script = std::string(20000, 'x') + "console.log(1)";
  std::vector<unsigned char> stored_page = brotli(page);
  std::vector<unsigned char> stored_script = brotli(script);
  std::vector<unsigned char> cut = std::vector<unsigned char>(stored_script.begin(), stored_script.end() - 3);
  std::vector<unsigned char> garbage = {1, 2, 3, 4, 5};
  std::vector<AssetEntry> entries = {
      {"/index.html", stored_page.data(), stored_page.data() + stored_page.size()},
      {"/assets/index-abc.js", stored_script.data(), stored_script.data() + stored_script.size()},
      {"/assets/cut.js", cut.data(), cut.data() + cut.size()},
      {"/assets/garbage.js", garbage.data(), garbage.data() + garbage.size()},
  };
  AssetTable table{entries};
};

TEST(AssetTable, ExactKeysDecompressedOnEveryCall) {
  FixtureTable fixture;
  EXPECT_EQ(fixture.table.get("/index.html"), fixture.page);
  EXPECT_EQ(fixture.table.get("/assets/index-abc.js"), fixture.script);
  for (std::string_view missing : {"index.html", "/assets/", "/INDEX.html", "/index.html ", ""}) {
    EXPECT_EQ(fixture.table.get(missing), std::nullopt) << missing;
  }
  // A stream cut short or malformed is as good as missing.
  EXPECT_EQ(fixture.table.get("/assets/cut.js"), std::nullopt);
  EXPECT_EQ(fixture.table.get("/assets/garbage.js"), std::nullopt);
}

TEST(InterfaceScheme, ServesTheTableWithThePolicyOnEveryResponse) {
  FixtureTable fixture;
  const AppContext context = build_app_context(fixture.table);
  auto request = [](std::string method, std::string host, std::string path) {
    return shell::SchemeRequest{"main", std::move(method), "", std::move(host), std::move(path), std::nullopt};
  };
  const auto page = serve_interface(context, request("GET", "localhost", "/"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, fixture.page);
  const std::vector<std::pair<std::string, std::string>> page_headers = {
      {"content-type", "text/html; charset=utf-8"},
      {"content-security-policy", std::string(context.content_policy)},
      {"x-content-type-options", "nosniff"},
      {"cache-control", "no-cache"}};
  EXPECT_EQ(page.headers, page_headers);
  const auto script = serve_interface(context, request("GET", "localhost", "/assets/index-abc.js"));
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.headers.front().second, "text/javascript; charset=utf-8");
  EXPECT_EQ(serve_interface(context, request("GET", "localhost", "/assets/none.js")).status, 404);
  EXPECT_EQ(serve_interface(context, request("GET", "elsewhere", "/")).status, 404);
  EXPECT_EQ(serve_interface(context, request("POST", "localhost", "/")).status, 405);
  EXPECT_EQ(serve_interface(context, request("GET", "localhost", "/assets/cut.js")).status, 404);
}

TEST(ChannelMessage, OnlyTheRelaysShapeWithTheKey) {
  const std::string key = shell::make_channel_key().value();
  EXPECT_EQ(key.size(), 20u);
  EXPECT_NE(key, shell::make_channel_key().value());
  const std::string wrong_key(20, 'a');
  const std::string refused = "this page may not call the application";
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"key":")" + key + R"(","name":"folders_list","args":{}})", true},
      {R"({"name":"folders_list","args":{}})", false},
      {R"({"key":")" + wrong_key + R"(","name":"folders_list","args":{}})", false},
      {R"({"key":")" + key.substr(0, 19) + R"(","name":"folders_list","args":{}})", false},
      {R"({"key":")" + key + R"(","name":"folders_list","args":[]})", false},
      {R"({"key":")" + key + R"(","name":5,"args":{}})", false},
      {R"({"key":")" + key + R"(","name":"folders_list","args":{},"extra":1})", false},
      {R"({"key":")" + key + R"(","key":")" + key + R"(","name":"folders_list","args":{}})", false},
      {"not json", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto message = shell::read_channel_message(c.text, key);
    EXPECT_EQ(message.has_value(), c.accepted) << c.text;
    if (!message) {
      EXPECT_EQ(message.error(), refused);
    }
  }
  auto good = shell::read_channel_message(cases[0].text, key);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->name, "folders_list");
  EXPECT_EQ(shell::read_channel_message(std::string(shell::max_channel_message_bytes + 1, ' '), key).error(),
            "the call is too large");
}

// A document names its account once and is then handed that account's events only; another
// document begins as nobody's, and nobody's document takes only the events of nobody.
TEST(PageAccount, ADocumentNamesOneAccountAndTakesOnlyItsEvents) {
  const std::string ada = "https://vorn.example u1", bob = "https://vorn.example u2";
  shell::PageAccount page;
  using Owner = std::optional<std::string>;
  EXPECT_TRUE(page.may_take(std::nullopt));
  for (const Owner& owner : {Owner(ada), Owner("")}) EXPECT_FALSE(page.may_take(owner)) << *owner;
  EXPECT_FALSE(page.name(""));
  ASSERT_TRUE(page.name(ada));
  EXPECT_TRUE(page.name(ada)) << "naming the same again";
  const auto another = page.name(bob);
  ASSERT_FALSE(another);
  EXPECT_EQ(another.error(), "this page serves another account");
  EXPECT_EQ(page.present(), ada);
  EXPECT_TRUE(page.may_take(ada));
  for (const Owner& owner : {Owner(bob), Owner(""), Owner("demo u1")}) EXPECT_FALSE(page.may_take(owner)) << *owner;
  page.new_document();
  EXPECT_EQ(page.present(), "");
  EXPECT_FALSE(page.may_take(ada));
  ASSERT_TRUE(page.name(bob));
  EXPECT_TRUE(page.may_take(bob));
  EXPECT_FALSE(page.may_take(ada));
}

TEST(Events, SinksSendTheirPayloadsToTheMainWindow) {
  testing::TestApp harness;
  App& app = harness.app;
  std::vector<std::tuple<std::string, std::string, Json>> sent;
  app.attach_shell(nullptr, [&sent](std::string_view label, std::string_view event, const Json& payload) {
    sent.emplace_back(label, event, payload);
  });
  agent_stream_sink(app)->event("a1", {{"kind", "x"}});
  agent_stream_sink(app)->state("a1", "open");
  live_view_sink(app)->state("a1", "s1", "gone", std::nullopt);
  live_view_sink(app)->state("a1", "s1", "refused", "no such browser");
  live_view_sink(app)->event("a1", "s1", {{"type", "frame"}});
  box_sink(app)->event("cp_1", 5);
  box_sink(app)->state("cp_1", "open");
  box_sink(app)->pty({PtyMessage::Kind::output, "t1", "ls\r\n"});
  box_sink(app)->pty({PtyMessage::Kind::closed, "t1", "ignored"});
  live_view_sink(app)->signed_out();
  box_sink(app)->signed_out();
  emit(app, "menu", "go:today");

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"agent-event", R"({"agent_id":"a1","event":{"kind":"x"}})"},
      {"agent-stream", R"({"agent_id":"a1","state":"open"})"},
      {"browser-live-state", R"({"agent_id":"a1","sid":"s1","state":"gone","detail":null})"},
      {"browser-live-state", R"({"agent_id":"a1","sid":"s1","state":"refused","detail":"no such browser"})"},
      {"browser-live", R"({"agent_id":"a1","sid":"s1","event":{"type":"frame"}})"},
      {"box-event", R"({"pid":"cp_1","event":5})"},
      {"box-stream", R"({"pid":"cp_1","state":"open"})"},
      {"box-pty", R"({"type":"output","term_id":"t1","data":"ls\r\n"})"},
      {"box-pty", R"({"type":"closed","term_id":"t1"})"},
      {"auth-changed", R"({"status":"signed_out"})"},
      {"auth-changed", R"({"status":"signed_out"})"},
      {"menu", R"("go:today")"},
  };
  ASSERT_EQ(sent.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(std::get<0>(sent[i]), "main");
    EXPECT_EQ(std::get<1>(sent[i]), expected[i].first);
    EXPECT_EQ(dump_compact(std::get<2>(sent[i])), expected[i].second);
  }
  // Without a window nothing is sent and the sender sees no difference.
  app.attach_shell(nullptr, {});
  emit(app, "menu", "search");
  EXPECT_EQ(sent.size(), expected.size());
}

}  // namespace
}  // namespace vorn
