/*
 * Checks how versions are ranked and how the text of a release manifest is read, without network
 * or files. The version tests compare neighbours in an ascending list both ways round, then try
 * texts that are not versions. The manifest tests build JSON, parse it for linux-x86_64 and look
 * at either the fields read or the sentence that explains the refusal.
 */
#include "core/encoding.hpp"
#include "platform/updater.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(VersionOrder, FollowsSemanticVersionPrecedence) {
  // Each is below the next.
  const std::vector<std::string> ascending = {
      "0.2.9",        "0.2.33",       "0.2.34",       "0.10.0",      "1.0.0-alpha", "1.0.0-alpha.1",
      "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
      "2.0.0",        "10.0.0",
  };
  // Each of the 13 neighbouring pairs isolates a rule: 0.2.9 is below 0.2.33 because parts compare
  // as numbers, alpha.1 is below alpha.beta because numbers rank under words, and 1.0.0-rc.1 is
  // below 1.0.0 because a pre-release comes first.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_EQ(compare_versions(ascending[i], ascending[i + 1]), -1) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_versions(ascending[i + 1], ascending[i]), 1) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(compare_versions("0.2.34", "0.2.34"), 0);
  EXPECT_EQ(compare_versions("0.2.34+linux.7", "0.2.34"), 0);  // build data does not rank

  // These cover missing and extra parts, leading zeros, empty identifiers and stray blanks. The
  // last has a 20-digit number, above the 64-bit limit of about 1.8e19, and must be refused rather
  // than wrap round.
  for (const char* not_a_version : {"", "0.2", "0.2.34.1", "v0.2.35", "01.2.3", "0.2.3-", "0.2.3-01", "0.2.3-a..b",
                                    "0.2.3+", "0.2.x", " 0.2.3", "0.2.3 ", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(compare_versions(not_a_version, "0.2.34")) << not_a_version;
  }
}

TEST(ReleaseManifest, ReadsVersionNotesAndThisPlatformsRelease) {
  // The manifest carries the whole signature file in Base64, line ends included; the parser hands
  // back the decoded text.
  const std::string signature = base64_encode(std::string("untrusted comment: x\nline\n"));
  const Json entry = {{"url", "https://releases.example/vorn-desktop"}, {"signature", signature}};

  // The darwin entry is a bare number on purpose: an entry for another platform must not spoil the
  // manifest for this one. The unused "pub_date" is accepted as well.
  auto full = parse_release_manifest(
      dump_compact({{"version", "0.2.35"}, {"notes", "Faster"}, {"pub_date", "2026-01-01"},
                    {"platforms", {{"linux-x86_64", entry}, {"darwin-aarch64", 42}}}}),
      "linux-x86_64");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->version, "0.2.35");
  EXPECT_EQ(full->notes, "Faster");
  ASSERT_TRUE(full->download);
  EXPECT_EQ(full->download->url, "https://releases.example/vorn-desktop");
  EXPECT_EQ(full->download->signature, "untrusted comment: x\nline\n");

  // The first round sets "notes" to null and the second leaves it out; both must read as no notes.
  for (bool null_notes : {true, false}) {
    Json manifest = {{"version", "0.2.35"}, {"platforms", Json::object()}};
    if (null_notes) manifest["notes"] = nullptr;
    auto read = parse_release_manifest(dump_compact(manifest), "linux-x86_64");
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->notes);
    EXPECT_FALSE(read->download);  // other platforms only: nothing to download here
  }
}

TEST(ReleaseManifest, RefusesWhatItCannotTrustToMean) {
  const std::string signature = base64_encode(std::string("sig"));
  // Everything around the entry is valid, so a refusal can only come from the entry itself.
  auto with_entry = [&](const Json& entry) {
    return Json{{"version", "0.2.35"}, {"platforms", {{"linux-x86_64", entry}}}}.dump();
  };
  // The manifests are text rather than Json values, which lets a case hold a repeated key or no
  // JSON at all.
  struct Case {
    std::string manifest, reason;
  } cases[] = {
      {"", "empty"},
      {"[]", "it is not a JSON object"},
      {R"({"version":"0.2.35","version":"0.2.36","platforms":{}})", "repeated key"},
      {R"({"platforms":{}})", "it has no text \"version\""},
      {R"({"version":35,"platforms":{}})", "it has no text \"version\""},
      {R"({"version":"v0.2.35","platforms":{}})", "\"v0.2.35\" is not a version"},
      {R"({"version":"0.2.35","notes":["a"],"platforms":{}})", "\"notes\" is not text"},
      {R"({"version":"0.2.35"})", "it has no \"platforms\" object"},
      {with_entry("https://x/y"), "the entry for linux-x86_64 is not an object"},
      {with_entry({{"signature", signature}}), "the entry for linux-x86_64 has no text \"url\""},
      {with_entry({{"url", "/relative"}, {"signature", signature}}), "the entry for linux-x86_64 has no web address in \"url\""},
      {with_entry({{"url", "file:///bin/sh"}, {"signature", signature}}), "the entry for linux-x86_64 has no web address in \"url\""},
      {with_entry({{"url", "https://x/y"}}), "the entry for linux-x86_64 has no text \"signature\""},
      {with_entry({{"url", "https://x/y"}, {"signature", "not base64!"}}), "the entry for linux-x86_64 has a \"signature\" that is not Base64"},
  };
  for (const auto& c : cases) {
    auto read = parse_release_manifest(c.manifest, "linux-x86_64");
    ASSERT_FALSE(read) << c.manifest;
    EXPECT_TRUE(read.error().starts_with("The release manifest is not valid: ")) << read.error();
    // For these two cases the reason is only a label, and just the common opening of the error is
    // checked. The others must end with their exact reason.
    if (c.reason != "empty" && c.reason != "repeated key") {
      EXPECT_TRUE(read.error().ends_with(c.reason)) << read.error();
    }
  }
}

}  // namespace
}  // namespace vorn
