/*
 * Runs the update check and installation against a local HTTP server that serves a manifest and a
 * signed program. Each test starts with its own server, folder and installed file, and an
 * application configured with the server's address and the test key. Checks, refusals and failures
 * run inside the test process, which then looks at the answer, the requests made and the installed
 * file. A successful installation restarts into the new program, so it runs in a separate probe
 * process whose output and exit code are examined.
 */
#include "app/updates.hpp"
#include "platform/child_process.hpp"
#include "release_keys.hpp"
#include "standin/standin.hpp"
#include "support/fixtures.hpp"
#include "update_app.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vorn {
namespace {

using testing::ReleaseKeys;

const std::string manifest_path = "/desktop/latest.json";
const std::string release_path = "/release/vorn-desktop";
const std::string installed_program = "#!/bin/sh\necho installed\n";
// It prints its arguments, so the output proves both that it was started and what it was started
// with.
const std::string new_program = "#!/bin/sh\necho \"restarted $*\"\n";

class UpdateCommandsTest : public ::testing::Test {
 protected:
  // One key pair serves all tests of the suite, since making it runs minisign.
  static inline ReleaseKeys* keys = nullptr;
  static void SetUpTestSuite() { keys = new ReleaseKeys; }
  static void TearDownTestSuite() { delete keys; }

  standin::Server service;
  testing::TempDir dir;
  std::filesystem::path target = dir / "vorn-desktop";
  // Names of the stops in the order they were asked for; it must stay empty unless an update is
  // really installed.
  std::vector<std::string> stops;
  // Declared last so that it is destroyed first: its stop callbacks write to `stops`, and its
  // address and data folder belong to `service` and `dir`.
  std::unique_ptr<testing::UpdateApp> update;

  void SetUp() override {
    testing::write_file(target, installed_program);
    std::filesystem::permissions(target, std::filesystem::perms(0755));
    service.route("GET", release_path, [](const standin::Request&) { return standin::Reply{200, new_program}; });
    // The default manifest offers 0.2.34, the version these tests treat as the running one, so a
    // test that wants an update must serve a newer manifest.
    serve_manifest({{"version", "0.2.34"}, {"platforms", {{"linux-x86_64", release_entry(keys->sign(new_program))}}}});
    start(keys->pubkey());
  }

  // May be called again to change the key: the new application is built before the assignment
  // destroys the old one.
  void start(const std::string& pubkey) {
    ExitStops recorded;
    recorded.stop_all_sessions = [this](AppState&) { stops.push_back("sessions"); };
    recorded.stop_all_terminals = [this](AppState&) { stops.push_back("terminals"); };
    update = std::make_unique<testing::UpdateApp>(endpoint(), pubkey, std::move(recorded), dir.path());
  }

  std::string endpoint() const { return service.url() + manifest_path; }

  // The signature travels as Base64 of the complete minisign file, not of its signature line
  // alone.
  Json release_entry(const std::string& signature_file) const {
    return {{"url", service.url() + release_path}, {"signature", base64_encode(signature_file)}};
  }
  // A newer release of `new_program`, signed with the test key.
  Json newer_release(const Json& notes = "Faster start") const {
    Json manifest = {{"version", "0.2.35"}, {"notes", notes},
                     {"platforms", {{"linux-x86_64", release_entry(keys->sign(new_program))}}}};
    return manifest;
  }
  void serve_manifest(const Json& manifest) {
    // The text is captured by value, so changing the Json afterwards does not alter what is
    // served.
    service.route("GET", manifest_path, [text = manifest.dump()](const standin::Request&) {
      return standin::Reply{200, text};
    });
  }

  std::expected<Json, std::string> check() {
    // run() blocks the test thread until the coroutine has finished on the runtime's own threads.
    return update->run(check_update_status(update->app, *update->state().client));
  }
  // Used only where nothing gets installed; a successful update would replace the test process.
  // `target` is read at each call, so a case can point it elsewhere first.
  std::expected<void, std::string> install() { return update->run(install_update(update->app, update->state(), target)); }

  // What holds when no installation took place: the old bytes are in place, no temporary file is
  // left beside them, and no session or terminal was stopped.
  void expect_untouched() {
    EXPECT_EQ(testing::read_file(target), installed_program);
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp"));
    EXPECT_TRUE(stops.empty());
  }
};

TEST_F(UpdateCommandsTest, ABuildWithoutAKeyHasNoUpdatesAndFetchesNothing) {
  // A key of blanks alone must count as no key, not as an invalid one.
  for (const std::string pubkey : {"", "   "}) {
    start(pubkey);
    EXPECT_EQ(check(), Json({{"configured", false}})) << "'" << pubkey << "'";
    EXPECT_EQ(install().error(), "updates aren't set up in this build");

    // The command body itself, as the dispatcher runs it.
    CommandContext ctx{update->app, nullptr, "update_check", "main", {}};
    auto answered = update->run(update_check(ctx));
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, Json({{"configured", false}}));
  }
  // Not even the manifest was asked for: the missing key has to be noticed before any request.
  EXPECT_TRUE(service.requests().empty());
  expect_untouched();
}

TEST_F(UpdateCommandsTest, TheRunningOrAnOlderVersionIsNotOffered) {
  // Build data does not rank, so "0.2.34+rebuild" equals the running version, while
  // "0.2.34-beta.1" comes before it. Neither is an update.
  for (const std::string version : {"0.2.34", "0.2.34+rebuild", "0.2.33", "0.2.34-beta.1"}) {
    Json manifest = newer_release();
    manifest["version"] = version;
    serve_manifest(manifest);
    EXPECT_EQ(check(), Json({{"configured", true}, {"available", false}})) << version;
    EXPECT_TRUE(install()) << version;  // answers null
  }
  EXPECT_EQ(service.count("GET", release_path), 0u);
  expect_untouched();
}

TEST_F(UpdateCommandsTest, ANewerReleaseIsOfferedWithItsNotes) {
  struct Case {
    Json manifest, status;
  } cases[] = {
      {newer_release("Faster start"),
       {{"configured", true}, {"available", true}, {"version", "0.2.35"}, {"notes", "Faster start"}}},
      {newer_release(nullptr), {{"configured", true}, {"available", true}, {"version", "0.2.35"}, {"notes", nullptr}}},
  };
  Json without_notes = newer_release();
  // A manifest without "notes" must give the same null in the status as one whose notes are null.
  without_notes.erase("notes");
  without_notes["version"] = "1.0.0";
  for (auto& c : cases) {
    serve_manifest(c.manifest);
    EXPECT_EQ(check(), c.status);
  }
  serve_manifest(without_notes);
  EXPECT_EQ(check(), Json({{"configured", true}, {"available", true}, {"version", "1.0.0"}, {"notes", nullptr}}));
  EXPECT_EQ(service.count("GET", release_path), 0u);  // checking downloads nothing
}

TEST_F(UpdateCommandsTest, AFailedDownloadCheckOrInstallationStopsNothing) {
  const ReleaseKeys stranger;
  // The server goes on serving `new_program` whatever `program` is. Signing other bytes with the
  // right key therefore tests the content check, and signing the right bytes with the stranger's
  // key tests the key check.
  auto signed_by = [&](const ReleaseKeys& signer, const std::string& program) {
    Json manifest = newer_release();
    manifest["platforms"]["linux-x86_64"] = release_entry(signer.sign(program));
    return manifest;
  };
  Json other_platform_only = newer_release();
  other_platform_only["platforms"] = {{"darwin-aarch64", release_entry(keys->sign(new_program))}};

  struct Case {
    std::string name;
    Json manifest;
    // Runs just before the installation, to script a server reply or move the target. A scripted
    // reply must be used up within its case, as later cases need the routed one.
    std::function<void()> arrange;
    std::string sentence;
  } cases[] = {
      {"signature of other bytes", signed_by(*keys, "#!/bin/sh\necho other\n"), {}, "The update's signature is not valid"},
      {"another key", signed_by(stranger, new_program), {}, "The update was signed with a different key"},
      {"download refused", newer_release(), [&] { service.script("GET", release_path, {404, "gone"}); },
       "Download request failed with status: 404"},
      {"manifest refused", newer_release(), [&] { service.script("GET", manifest_path, {500, "down"}); },
       "Manifest request failed with status: 500"},
      {"manifest not JSON", newer_release(), [&] { service.script("GET", manifest_path, {200, "<html>"}); },
       "The release manifest is not valid: "},
      {"nothing for this platform", other_platform_only, {},
       "The release manifest is not valid: it has no release for linux-x86_64"},
      {"target folder gone", newer_release(), [&] { target = dir / "gone" / "vorn-desktop"; },
       "The update could not be installed: No such file or directory (os error 2)"},
  };
  for (auto& c : cases) {
    serve_manifest(c.manifest);
    target = dir / "vorn-desktop";
    // Cases without a special arrangement hold an empty function, and calling that would throw.
    if (c.arrange) c.arrange();
    auto result = install();
    ASSERT_FALSE(result) << c.name;
    // Only the beginning is compared, because the JSON case lists just the common opening and not
    // the parser's detail.
    EXPECT_TRUE(result.error().starts_with(c.sentence)) << c.name << ": " << result.error();
    // The missing-folder case moved the target; the check below must look at the program that was
    // really installed.
    target = dir / "vorn-desktop";
    expect_untouched();
  }
}

TEST_F(UpdateCommandsTest, AnInstalledUpdateStopsTheWorkInOrderAndRestartsIntoTheNewProgram) {
  for (bool legacy : {false, true}) {
    // The first round leaves the new program here, so the old one is put back before the second
    // signature form is tried.
    testing::write_file(target, installed_program);
    Json manifest = newer_release();
    manifest["platforms"]["linux-x86_64"] = release_entry(keys->sign(new_program, legacy));
    serve_manifest(manifest);

    // The probe gets the same address, key and target as its arguments, and these must reappear in
    // the restarted program's output.
    ChildCommand probe{.program = UPDATE_INSTALL_PROBE, .args = {endpoint(), keys->pubkey(), target.string()},
                       .pipe_stderr = false};
    auto child = spawn_child(probe);
    ASSERT_TRUE(child) << child.error();
    // Reading to the end comes before waiting, so the child cannot block on a full pipe. The pipe
    // outlives the restart and carries the lines of both programs.
    std::string output = testing::read_all(child->stdout_fd().get());
    // Zero can only come from the new program, as the probe's own main returns 1 or 2.
    EXPECT_EQ(child->wait(), 0);

    // The probe's stops, then the new program started in its place with the probe's arguments.
    EXPECT_EQ(output, "stop_all_sessions\nstop_all_terminals\nrestarted " + endpoint() + " " + keys->pubkey() + " " +
                          target.string() + "\n")
        << "legacy " << legacy;
    EXPECT_EQ(testing::read_file(target), new_program);
    // The replacement must have the mode SetUp gave the old file; without the execute bits it
    // could not be started.
    EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0755));
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp"));
  }
}

}  // namespace
}  // namespace vorn
