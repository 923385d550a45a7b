#include "account/account_fixture.hpp"
#include "account/apps.hpp"
#include "account/publish.hpp"
#include "core/encoding.hpp"
#include "net/http_client.hpp"

#include <fstream>
#include "standin/apps_service.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using standin::Reply;
using testing::write_file;

struct Publishing : testing::AccountFixture {
  standin::AppsService apps{server};
  fs::path site = dir / "project";
  std::string access;

  Publishing() {
    // The folder is only listed in the settings here, not created; a test makes it by writing
    // files or on its own.
    st->settings.with([&](Settings& s) { s.folders.push_back({"f1", site.string(), "project"}); });
    service.add_person("ada@example.com", {"pw"});
    auto pair = service.issue("ada@example.com");
    // Kept so that tests can tell the first access token from a refreshed one.
    access = pair.access_token;
    EXPECT_TRUE(store->save(server.url(), {pair.access_token, pair.refresh_token, "dev-standin", 4'000'000'000}));
    apps.accept_deploys("notes");
  }
  void file(const std::string& rel, const std::string& text = "x") { write_file(site / rel, text); }
  PublishArgs args(std::string app = "notes", std::optional<std::string> assistant = std::nullopt) {
    return {"f1", std::nullopt, std::move(app), "public", std::move(assistant)};
  }
  std::expected<Json, std::string> publish(PublishArgs a, SiteLimits limits = {}) {
    // The qualifier is needed because this method hides the free function of the same name.
    return run(vorn::publish(*st, std::move(a), limits));
  }
  // An unexpected success becomes the word "published", so a comparison with a sentence fails with
  // a readable message.
  std::string failure(PublishArgs a, SiteLimits limits = {}) {
    auto result = publish(std::move(a), limits);
    return result ? "published" : result.error();
  }
};

TEST(AppNames, TheNameRule) {
  // The length limit is met from both sides: 40 characters pass and 41 fail. Dashes may stand only
  // singly and between other characters.
  for (const std::string& ok : std::vector<std::string>{"a", "my-app-2", std::string(40, 'x')}) EXPECT_TRUE(is_app_name(ok)) << ok;
  for (const std::string& bad : std::vector<std::string>{"", std::string(41, 'x'), "-a", "a-", "a--b", "App", "a_b", "a b"})
    EXPECT_FALSE(is_app_name(bad)) << bad;
}

TEST_F(Publishing, SendsManifestAndFilesAndCountsWhatWasLeftOut) {
  file("dist/index.html", "<h1>hi</h1>");
  file("dist/app.JS", "let a;");
  file("dist/.git/config");
  // Five files, but the folder is passed over as a whole and adds one to the skipped count. With
  // .git, server.key, cert.PEM and .env that makes the 5 expected below, while .well-known is kept
  // despite its dot.
  for (int i = 0; i < 5; ++i) file("dist/node_modules/m/" + std::to_string(i));
  file("dist/server.key");
  file("dist/certs/cert.PEM");
  file("dist/.well-known/x.txt", "w");
  file("dist/.env");
  auto result = publish(args("notes", "helper-1"));
  ASSERT_TRUE(result) << result.error();
  // Visibility is null although the arguments ask for "public": it is not filled in from the
  // request.
  EXPECT_EQ(*result, (Json{{"app", "notes"}, {"url", "https://notes.apps.example.test/"}, {"deploy_id", "dep-1"},
                           {"visibility", nullptr}, {"files", 3}, {"skipped", 5}}));
  auto deploys = apps.deploys();
  ASSERT_EQ(deploys.size(), 1u);
  EXPECT_EQ(deploys[0].authorization, "Bearer " + access);
  const auto& manifest = deploys[0].manifest;
  EXPECT_EQ(manifest["entry"], "index.html");
  // A literal, so a change to the client's name or version string has to be made here too.
  EXPECT_EQ(manifest["client"], "vorn-desktop/0.2.34");
  EXPECT_EQ(manifest["assistant"], "helper-1");
  // Entries are in byte order of their paths, so "." comes before "a" and "a" before "i". Sizes
  // are in bytes: "let a;" is 6.
  EXPECT_EQ(manifest["files"], (Json::array({
      {{"path", ".well-known/x.txt"}, {"size", 1}, {"sha256", sha256_hex("w")}},
      {{"path", "app.JS"}, {"size", 6}, {"sha256", sha256_hex("let a;")}},
      {{"path", "index.html"}, {"size", 11}, {"sha256", sha256_hex("<h1>hi</h1>")}}})));
  const auto& parts = deploys[0].parts;
  // The manifest comes first, then the three files in the manifest's order, so parts[i + 1]
  // belongs to files[i].
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].content_type, "application/json");
  EXPECT_FALSE(parts[0].file_name);
  // No value in this manifest contains a space, so finding none shows that the JSON is written
  // compactly.
  EXPECT_EQ(parts[0].bytes.find(' '), std::string::npos);
  EXPECT_EQ(parts[1].file_name, ".well-known/x.txt");
  EXPECT_EQ(parts[1].content_type, "text/plain");
  // The type follows from the ending in any case: the file is app.JS.
  EXPECT_EQ(parts[2].content_type, "text/javascript");
  EXPECT_EQ(parts[3].bytes, "<h1>hi</h1>");
  EXPECT_EQ(parts[3].name, "file");
}

TEST_F(Publishing, EmptyAssistantIsLeftOutAndWorkerBuildPasses) {
  file(".cloudflare/output/v1/workers/default/worker.config.json", "{}");
  file(".cloudflare/output/v1/workers/default/bundle/index.js", "export{}");
  // An empty assistant counts as none, so the key is absent and not an empty string.
  ASSERT_TRUE(publish(args("notes", "")));
  const auto manifest = apps.deploys().at(0).manifest;
  EXPECT_FALSE(manifest.contains("assistant"));
  // The worker build has no index.html of its own, and the entry is still given under that name.
  EXPECT_EQ(manifest["entry"], "index.html");
}

TEST_F(Publishing, RefusalsBeforeAnythingIsSent) {
  EXPECT_EQ(failure({"nope", std::nullopt, "notes", "public", std::nullopt}), "that folder isn't in your list");
  fs::create_directories(site);
  EXPECT_EQ(failure(args()), "No built site found: build it first (an index.html in dist/, build/, out/ or public/), "
                             "or choose the folder to publish.");
  file("real.html");
  // The link is enough for the search to accept the folder, so the refusal changes from no built
  // site to no index.html, which comes from gathering the files.
  fs::create_symlink(site / "real.html", site / "index.html");
  // The folder would be refused as well, as the next line shows, so the name is checked before the
  // files are gathered.
  EXPECT_EQ(failure(args("Bad Name")), "The app's name can use lowercase letters, numbers and single dashes (up to 40).");
  EXPECT_EQ(failure(args()), "the folder has no index.html");  // the linked index.html is left out
  EXPECT_EQ(server.count("POST", standin::AppsService::deploys_path("notes")), 0u);
}

TEST_F(Publishing, SizeAndCountLimits) {
  file("dist/index.html", std::string(10, 'i'));
  file("dist/b/big", std::string(20, 'b'));
  // Everything sits exactly on its limit: the larger file is 20 bytes, the total is 10 + 20 = 30,
  // and there are 2 files. Each call after this lowers one limit by one.
  EXPECT_TRUE(publish(args(), {.file_bytes = 20, .site_bytes = 30, .files = 2}));
  // The sentences for sizes name 25 MB and 200 MB whatever limits are passed; only the one for the
  // file count uses the given number.
  EXPECT_EQ(failure(args(), {.file_bytes = 19, .site_bytes = 30, .files = 2}), "b/big is larger than 25 MB");
  EXPECT_EQ(failure(args(), {.file_bytes = 20, .site_bytes = 29, .files = 2}), "the site is larger than 200 MB");
  EXPECT_EQ(failure(args(), {.file_bytes = 20, .site_bytes = 30, .files = 1}), "the site has more than 1 files");
}

TEST_F(Publishing, ExactlyTheFileLimitPasses) {
  file("index.html");
  // 26,214,400 is 25 × 1024 × 1024, the default limit for one file, which may be reached but not
  // passed.
  std::ofstream(site / "big.bin", std::ios::binary).write(std::string(26'214'400, 'b').data(), 26'214'400);
  auto sizes = collect_site_files(fs::canonical(site));
  ASSERT_TRUE(sizes);
  // The extra byte is the "x" in index.html.
  EXPECT_EQ(sizes->total, 26'214'401u);
  // One byte appended takes the file over the limit.
  std::ofstream(site / "big.bin", std::ios::app).put('!');
  EXPECT_EQ(collect_site_files(fs::canonical(site)).error(), "big.bin is larger than 25 MB");
}

TEST_F(Publishing, AnswersByStatus) {
  file("index.html");
  const auto path = standin::AppsService::deploys_path("notes");
  // For 403 and 409 the service's own detail is shown, while 404 keeps a fixed sentence. An empty
  // body, one that isn't JSON or a detail that isn't text falls back to the sentence for the
  // status. A 202 is a failure, and a 201 is understood only with a url and with counts that,
  // where given, are whole and not negative.
  const std::pair<Reply, std::string> cases[] = {
      {Reply::detail(403, "Your plan can't"), "Your plan can't"},
      {Reply{403, ""}, "Your Vorn account can't publish apps"},
      {Reply::detail(404, "ignored"), "This Vorn doesn't take published apps yet"},
      {Reply::detail(409, "Taken"), "Taken"},
      {Reply{413, "not json"}, "The site is too large to publish"},
      {Reply::json(429, Json{{"detail", 5}}), "That's a lot of publishing: try again in a while"},
      {Reply{202, ""}, "Publishing failed (202)"},
      {Reply::json(201, Json{{"app", "notes"}}), "Vorn's answer wasn't understood"},
      {Reply::json(201, Json{{"app", "notes"}, {"url", "u"}, {"files", -1}}), "Vorn's answer wasn't understood"},
      {Reply::json(201, Json{{"app", "notes"}, {"url", "u"}, {"skipped", 1.5}}), "Vorn's answer wasn't understood"},
  };
  for (const auto& [reply, sentence] : cases) {
    server.script("POST", path, reply);
    EXPECT_EQ(failure(args()), sentence);
  }
  // The answer claims 99 files and the result says 1: the counts returned are those of what was
  // gathered here.
  server.script("POST", path, Reply::json(201, Json{{"app", "notes"}, {"url", "u"}, {"files", 99}}));
  EXPECT_EQ(*publish(args()), (Json{{"app", "notes"}, {"url", "u"}, {"deploy_id", nullptr}, {"visibility", nullptr},
                                    {"files", 1}, {"skipped", 0}}));
}

TEST_F(Publishing, RefreshesOnceAfterA401AndResendsOnceAfterADroppedConnection) {
  file("index.html");
  const auto path = standin::AppsService::deploys_path("notes");
  // One 401 is queued, so the second try reaches the ordinary service and passes with a new token,
  // two requests in all.
  server.script("POST", path, Reply::detail(401, "expired"));
  ASSERT_TRUE(publish(args()));
  EXPECT_NE(apps.deploys().back().authorization, "Bearer " + access);
  EXPECT_EQ(server.count("POST", path), 2u);

  // With both tries refused there is no third, and the person is asked to sign in.
  server.script("POST", path, Reply::detail(401, "expired"));
  server.script("POST", path, Reply::detail(401, "expired"));
  EXPECT_EQ(failure(args()), "Sign in to Vorn again to publish");

  // A cut connection is also tried once more. The same request passes after one cut and fails
  // after two.
  server.script("POST", path, Reply{.fault = Reply::Fault::cut});
  ASSERT_TRUE(publish(args()));
  server.script("POST", path, Reply{.fault = Reply::Fault::cut});
  server.script("POST", path, Reply{.fault = Reply::Fault::cut});
  EXPECT_EQ(failure(args()), network_error_text({HttpFailure::dropped, ""}));
  // Four publishes of two requests each; a further retry anywhere would raise the count.
  EXPECT_EQ(server.count("POST", path), 8u);
}

TEST_F(Publishing, SignedOut) {
  file("index.html");
  // The folder is ready to publish, so the missing session is the sole reason for the refusal.
  store->clear(server.url());
  EXPECT_EQ(failure(args()), "Sign in to Vorn to publish");
}

// Adds nothing to the setup; it groups the tests below under a suite name of their own.
struct Apps : Publishing {};

TEST_F(Apps, PublishingSwitch) {
  // Publishing is off only for the boolean false. The text "false" or a missing key leaves it on.
  const std::pair<Json, bool> bodies[] = {
      {Json{{"enabled", false}}, true}, {Json{{"enabled", true}}, false},
      {Json{{"enabled", "false"}}, false}, {Json::object(), false}};
  for (const auto& [body, off] : bodies) {
    apps.set_list(body);
    EXPECT_EQ(run(publish_unavailable(*st)).has_value(), off) << body;
  }
  // The list says off throughout what follows, so each EXPECT_FALSE shows that a failed question
  // is taken as publishing being available.
  apps.set_list(Json{{"enabled", false}});
  server.script("GET", std::string(standin::AppsService::list_path), Reply::detail(500, "x"));
  EXPECT_FALSE(run(publish_unavailable(*st)));
  // A single 401 is enough here: asking again would have reached the list, which says off.
  server.script("GET", std::string(standin::AppsService::list_path), Reply::detail(401, "x"));
  EXPECT_FALSE(run(publish_unavailable(*st)));
  // Nothing is queued any more, so the same question now gets the real answer.
  EXPECT_EQ(*run(publish_unavailable(*st)), publishing_off_sentence);
  store->clear(server.url());
  EXPECT_FALSE(run(publish_unavailable(*st)));
}

TEST_F(Apps, ListReadsEntries) {
  // The unknown "x" is dropped, the missing visibility becomes null, and the whole number 5 is
  // read as a floating-point value, hence 5.0 below.
  apps.set_list(Json{{"apps", Json::array({{{"id", "a1"}, {"name", "N"}, {"url", "u"}, {"deployed_at", 5}, {"x", 1}}})}});
  auto listed = run(apps_list(*st));
  ASSERT_TRUE(listed);
  EXPECT_EQ(dump_compact(*listed), R"([{"id":"a1","name":"N","url":"u","visibility":null,"deployed_at":5.0}])");
  // A body without "apps", even one that isn't an object, is an empty list. Once the key is there
  // it must hold an array, and an entry lacking needed fields makes the answer an error instead of
  // being left out.
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "[]"},
      {Json::array({1}), "[]"},
      {Json{{"apps", nullptr}}, "Vorn's answer wasn't understood"},
      {Json{{"apps", Json::object()}}, "Vorn's answer wasn't understood"},
      {Json{{"apps", Json::array({{{"id", "a"}, {"name", "n"}}})}}, "Vorn's answer wasn't understood"},
  };
  for (const auto& [body, expected] : cases) {
    apps.set_list(body);
    auto got = run(apps_list(*st));
    EXPECT_EQ(got ? dump_compact(*got) : got.error(), expected) << body;
  }
  // Two are queued so that a second try with a refreshed session is refused as well.
  server.script("GET", std::string(standin::AppsService::list_path), Reply::detail(401, "x"));
  server.script("GET", std::string(standin::AppsService::list_path), Reply::detail(401, "x"));
  EXPECT_EQ(run(apps_list(*st)).error(), "Your published apps couldn't be listed just now");
  store->clear(server.url());
  EXPECT_EQ(run(apps_list(*st)).error(), "Sign in to Vorn first");
}

TEST_F(Apps, Delete) {
  apps.accept_delete("a1");
  EXPECT_TRUE(run(app_delete(*st, "a1")));
  EXPECT_TRUE(run(app_delete(*st, "gone")));  // 404: already gone
  const std::string path = "/api/portal/apps/a1";
  const std::pair<Reply, std::string> cases[] = {
      {Reply::detail(500, "Broken"), "Broken"},
      {Reply{500, ""}, "The app couldn't be deleted (500)"},
      {Reply::json(409, Json{{"detail", Json::array()}}), "The app couldn't be deleted (409)"},
  };
  for (const auto& [reply, sentence] : cases) {
    server.script("DELETE", path, reply);
    EXPECT_EQ(run(app_delete(*st, "a1")).error(), sentence);
  }
  server.script("DELETE", path, Reply{401, ""});
  server.script("DELETE", path, Reply{401, ""});
  EXPECT_EQ(run(app_delete(*st, "a1")).error(), "The app couldn't be deleted (401)");
  // Counted so that the ids below are shown to be refused before any request goes out. A slash
  // would add a step to the request's path, and 81 characters is too long.
  const auto before = server.requests().size();
  EXPECT_EQ(run(app_delete(*st, "a/b")).error(), "That isn't one of your apps");
  EXPECT_EQ(run(app_delete(*st, std::string(81, 'a'))).error(), "That isn't one of your apps");
  EXPECT_EQ(server.requests().size(), before);
}

}  // namespace
}  // namespace vorn
