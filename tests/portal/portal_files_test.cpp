#include "account/portal_files.hpp"
#include "core/encoding.hpp"
#include "portal_fixture.hpp"

namespace vorn {
namespace {

using standin::Reply;

struct PortalFilesTest : testing::PortalFixture {
  PortalOutcome upload(Json req, std::size_t size_limit = upload_limit) {
    auto read = read_upload_req(req);
    EXPECT_TRUE(read) << read.error();
    return run(portal_upload(*st, hooks, std::move(*read), size_limit));
  }
  // Without a mime the key is left out altogether, which is a different input from the empty
  // string one test passes. The bytes are encoded here, so they may hold NULs.
  static Json file(std::string name, std::string bytes, std::optional<std::string> mime = std::nullopt) {
    Json f = {{"name", name}, {"data_b64", base64_encode(bytes)}};
    if (mime) f["mime"] = *mime;
    return f;
  }
};

TEST_F(PortalFilesTest, UploadsArriveAsAMultipartForm) {
  sign_in();
  // The text fields come first in the form, then the files, each in the order given. Both kinds of
  // slash in a file name become underscores, so "a/b\c.png" arrives as "a_b_c.png", and an empty
  // mime sends no content type. The explicit length 9 keeps the bytes after the NUL, where a plain
  // literal would stop at 3.
  Json req = {{"path", "/apps/a1/deploy"},
              {"fields", Json::array({Json::array({"title", "Site"}), Json::array({"note", "two"})})},
              {"field", "bundle"},
              {"files", Json::array({file("a/b\\c.png", std::string("PNG\0bytes", 9), "image/png"), file("notes.txt", "hi", "")})}};
  auto answer = upload(req);
  ASSERT_TRUE(answer) << answer.error().detail;
  Json parts = Json::array({
      {{"name", "title"}, {"file_name", nullptr}, {"content_type", nullptr}, {"bytes", "Site"}},
      {{"name", "note"}, {"file_name", nullptr}, {"content_type", nullptr}, {"bytes", "two"}},
      {{"name", "bundle"}, {"file_name", "a_b_c.png"}, {"content_type", "image/png"}, {"bytes", std::string("PNG\0bytes", 9)}},
      {{"name", "bundle"}, {"file_name", "notes.txt"}, {"content_type", nullptr}, {"bytes", "hi"}},
  });
  EXPECT_EQ(*answer, (Json{{"parts", parts}}));

  // No field: the files go as "files"; no files: only the text fields.
  auto named = upload({{"path", "/apps/a1/deploy"}, {"files", Json::array({file("x.txt", "x")})}});
  EXPECT_EQ((*named)["parts"][0]["name"], "files");
  // An empty file list is a valid upload as long as the key is there.
  auto fields_only = upload({{"path", "/apps/a1/deploy"}, {"fields", Json::array({Json::array({"k", "v"})})}, {"files", Json::array()}});
  EXPECT_EQ((*fields_only)["parts"].size(), 1u);
}

TEST_F(PortalFilesTest, UploadRefusalsSendNothing) {
  sign_in();
  // All four records pass read_upload_req, so the refusals come from portal_upload. "Files" fails
  // for its capital letter, since "files" is accepted elsewhere, and "abc" is one character short
  // of a base64 group of four. The last case has no files at all and is refused for its address.
  struct Case {
    Json req;
    Json refusal;
  } cases[] = {
      {{{"path", "/apps/a1/deploy"}, {"field", "Files"}, {"files", Json::array()}}, {{"status", 400}, {"detail", "bad upload"}}},
      {{{"path", "/apps/a1/deploy"}, {"files", Json::array({{{"name", "a"}, {"data_b64", "abc"}}})}},
       {{"status", 400}, {"detail", "a file couldn't be read"}}},
      {{{"path", "/apps/a1/deploy"}, {"files", Json::array({file("a.png", "x", "not a type")})}},
       {{"status", 400}, {"detail", "bad file type"}}},
      {{{"path", "/agents/a1/mac-files"}, {"files", Json::array()}},
       {{"status", 403}, {"detail", "not an address the app may call"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(write_api_error(upload(c.req).error()), c.refusal) << c.req;
  EXPECT_EQ(portal_requests(), 0u);
}

TEST_F(PortalFilesTest, UploadsAboveTheLimitTogetherAreRefused) {
  sign_in();
  // The limit counts decoded bytes of all files together. 600 + 401 = 1001 is refused though
  // neither file is too large alone, and 600 + 400 = 1000 passes, even though its base64 text is
  // 800 + 536 = 1336 characters.
  constexpr std::size_t limit = 1000;
  auto refused = upload({{"path", "/apps/a1/deploy"}, {"files", Json::array({file("a.bin", std::string(600, 'v')), file("b.bin", std::string(401, 'v'))})}}, limit);
  EXPECT_EQ(write_api_error(refused.error()), (Json{{"status", 413}, {"detail", "Those files are larger than 100 MB together"}}));
  EXPECT_EQ(portal_requests(), 0u);
  auto exact = upload({{"path", "/apps/a1/deploy"}, {"files", Json::array({file("a.bin", std::string(600, 'v')), file("b.bin", std::string(400, 'v'))})}}, limit);
  EXPECT_TRUE(exact) << exact.error().detail;
  // The count runs over the whole test, so 1 means that only the second upload reached the
  // service.
  EXPECT_EQ(portal_requests(), 1u);
}

TEST_F(PortalFilesTest, BlobsComeAsBase64WithTheirType) {
  sign_in();
  const std::string path = "/agents/ag1/proxy/files/f1";
  portal.serve_file(path, "image/png", "\x89PNG");
  EXPECT_EQ(testing::shown(run(portal_blob(*st, path))), (Json{{"mime", "image/png"}, {"data_b64", base64_encode("\x89PNG")}}));

  // The limit is exact, whether the length is announced or the body comes in chunks.
  const Json too_large = {{"status", 413}, {"detail", "That file is too large to show here"}};
  // 3001 bytes pass and 3002 are refused. As 3001 is 3 × 1000 + 1, the base64 ends in a padded
  // group, so padding put in between pieces of the body would show up as a difference.
  constexpr std::uint64_t limit = 3001;
  // Without an announced length the size is known only as the chunks arrive, so the limit must
  // also hold while reading.
  for (bool announced : {true, false}) {
    portal.serve_file(path, standin::made_body(limit, announced));
    auto whole = run(portal_blob(*st, path, limit));
    ASSERT_TRUE(whole) << announced;
    // A blob served without a type gets an empty mime, unlike a tutorial, which falls back to
    // application/octet-stream.
    EXPECT_EQ((*whole)["mime"], "");
    EXPECT_EQ((*whole)["data_b64"], base64_encode(std::string(limit, 'x')));
    portal.serve_file(path, standin::made_body(limit + 1, announced));
    EXPECT_EQ(write_api_error(run(portal_blob(*st, path, limit)).error()), too_large) << announced;
  }
  // A file above the limit by its announced length is refused unread.
  auto huge = standin::made_body(blob_limit + 1);
  portal.serve_file(path, huge);
  EXPECT_EQ(write_api_error(run(portal_blob(*st, path)).error()), too_large);
  // The bound is loose because the server may already have written part of the body when the
  // client gives up.
  EXPECT_LT(huge->sent, blob_limit / 2);
  // Sharing the agent's proxy prefix isn't enough: a messages path is refused as a blob address.
  EXPECT_EQ(run(portal_blob(*st, "/agents/ag1/proxy/messages/x")).error().status, 403);
}

TEST_F(PortalFilesTest, TutorialFilesArePublicAndNamedStrictly) {
  // The part before the dot may have 80 characters but not 81. Capitals in the ending,
  // underscores, a second dot and a slash are all refused.
  for (std::string good : std::vector<std::string>{"intro-1.mp4", "captions.vtt", "steps.json", "a.jpg", std::string(80, 'x') + ".mp4"})
    EXPECT_TRUE(is_tutorial_name(good)) << good;
  for (std::string bad : std::vector<std::string>{"intro.MP4", "intro_1.mp4", "a.b.mp4", ".mp4", std::string(81, 'x') + ".mp4", "intro", "x.png", "../x.mp4"})
    EXPECT_FALSE(is_tutorial_name(bad)) << bad;

  sign_in();
  portal.serve_tutorial("intro-1.mp4", "video/mp4", "movie");
  portal.serve_tutorial("steps.json", std::nullopt, "[]");
  EXPECT_EQ(testing::shown(run(tutorial_file(*st, "intro-1.mp4"))), (Json{{"mime", "video/mp4"}, {"data_b64", base64_encode("movie")}}));
  // A session is stored at this point, so the missing header shows that tutorials are fetched
  // without it. The check reads the latest request and must stay ahead of the next fetch.
  EXPECT_FALSE(server.requests().back().header("Authorization"));
  EXPECT_EQ((*run(tutorial_file(*st, "steps.json")))["mime"], "application/octet-stream");
  // "gone.vtt" is a valid name, so the 404 is about the file, while "a.b.mp4" fails on its name
  // with a 400.
  EXPECT_EQ(write_api_error(run(tutorial_file(*st, "gone.vtt")).error()),
            (Json{{"status", 404}, {"detail", "That tutorial isn't here"}}));
  EXPECT_EQ(write_api_error(run(tutorial_file(*st, "a.b.mp4")).error()), (Json{{"status", 400}, {"detail", "not a tutorial file"}}));

  // A body that breaks off must come back as an error, not as a shorter file.
  server.script("GET", "/portal/tutorials/cut.mp4", Reply{.status = 200, .body = "half of it", .fault = Reply::Fault::cut});
  EXPECT_EQ(run(tutorial_file(*st, "cut.mp4")).error().detail, "The answer was cut off");
  // This points the settings at a loopback port where no server is expected, so it has to stay the
  // last step: later requests in this test would go there too.
  st->settings.with([&](Settings& s) { s.server = "http://127.0.0.1:1"; });
  EXPECT_EQ(write_api_error(run(tutorial_file(*st, "intro-1.mp4")).error()),
            (Json{{"status", 0}, {"detail", "No connection: check your network"}}));
}

TEST(UploadReq, RecordsAreReadFieldByField) {
  // A null mime reads as absent, a missing "field" becomes "files", and empty data is accepted.
  // Whether the base64 is valid is decided later, in portal_upload.
  auto read = read_upload_req({{"path", "/p"}, {"files", Json::array({{{"name", "n"}, {"mime", nullptr}, {"data_b64", ""}}})}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->field, "files");
  EXPECT_FALSE(read->files[0].mime);
  EXPECT_EQ(read_upload_req({{"path", "/p"}}).error(), "missing field `files`");
  EXPECT_EQ(read_upload_req({{"path", "/p"}, {"files", Json::array({{{"name", "n"}}})}}).error(), "missing field `data_b64`");
  // ["k"] has a name but no value. The reason names the whole `fields` list, not the entry at
  // fault.
  EXPECT_EQ(read_upload_req({{"path", "/p"}, {"fields", Json::array({Json::array({"k"})})}, {"files", Json::array()}}).error(),
            "invalid type for field `fields`: expected a list of [name, value] texts");
}

}  // namespace
}  // namespace vorn
