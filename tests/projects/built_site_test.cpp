/*
 * Checks, on real temporary folders, how a project folder is narrowed down to the one folder to
 * publish, which relative paths are refused for publishing, and how a typed path is kept inside
 * its folder. Tests lay out files with file() and mostly read the outcome through found(), which
 * folds the path or the error sentence into one string. Steps inside a test build on the files
 * left by the steps before them, so their order matters.
 */
#include "support/fixtures.hpp"
#include "workspace/built_site.hpp"
#include "workspace/folder_path.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

struct BuiltSite : ::testing::Test {
  TempDir dir;
  // ResolveInFolderStaysInside compares whole paths with this one, so links in the temporary
  // folder's own path have to be resolved here.
  fs::path root() const { return fs::canonical(dir.path()); }
  void file(const std::string& rel, const std::string& text = "x") { write_file(dir / rel, text); }
  // Gives the chosen folder relative to root(), "." for the root itself, or the error sentence.
  std::string found(const std::optional<std::string>& sub = std::nullopt) {
    auto site = find_built_site(dir.path(), sub);
    if (!site) return site.error();
    return fs::relative(*site, root()).string();
  }
};

TEST_F(BuiltSite, SearchOrderOfBuildOutputs) {
  file("dist/index.html");
  file("out/index.html");
  EXPECT_EQ(found(), "out");
  fs::remove_all(dir / "out");
  EXPECT_EQ(found(), "dist");
  // The dist folder stays but loses its index.html, which is enough for the search to move on to
  // public.
  fs::remove(dir / "dist/index.html");
  file("public/index.html");
  EXPECT_EQ(found(), "public");
}

TEST_F(BuiltSite, WorkerBuildWinsOnlyWhenComplete) {
  file("dist/index.html");
  file(".cloudflare/output/v1/workers/default/worker.config.json");
  // The config alone is half a worker build, so dist still wins until bundle/index.js exists too.
  EXPECT_EQ(found(), "dist");
  file(".cloudflare/output/v1/workers/default/bundle/index.js");
  EXPECT_EQ(found(), ".cloudflare/output/v1/workers/default");
}

TEST_F(BuiltSite, TopLevelSiteUnlessUnbuiltProject) {
  EXPECT_EQ(found(), "No built site found: build it first (an index.html in dist/, build/, out/ or public/), or "
                     "choose the folder to publish.");
  file("index.html");
  EXPECT_EQ(found(), ".");
  // With a package.json beside it, the same top-level index.html counts as source that still needs
  // building.
  file("package.json", "{}");
  EXPECT_EQ(found(), "This project hasn't been built yet. Ask the agent to build it, then try again.");
}

TEST_F(BuiltSite, LinkedBuildFolderIsPassedOverAndRefusedWhenNamed) {
  file("real/index.html");
  fs::create_directory_symlink(dir / "real", dir / "dist");
  EXPECT_EQ(found(), "No built site found: build it first (an index.html in dist/, build/, out/ or public/), or "
                     "choose the folder to publish.");
  EXPECT_EQ(found("dist"), "that folder is a link to somewhere else: choose the real folder");
  EXPECT_EQ(found("  real "), "real");
}

TEST_F(BuiltSite, NamedSubPaths) {
  file("site/index.html");
  file("out/index.html");
  // After trimming, a blank or "." means no choice was made, so the usual search runs and finds
  // out, not site.
  for (std::string blank : {"", "   ", ".", " . "}) EXPECT_EQ(found(blank), "out") << '"' << blank << '"';
  EXPECT_EQ(found("../x"), "path must be inside the folder");
  EXPECT_EQ(found("/etc"), "path must be inside the folder");
  EXPECT_EQ(found("nowhere"), "no such file");
  EXPECT_EQ(found("site/index.html"), "choose a folder to publish");
  EXPECT_EQ(find_built_site(dir / "gone", std::nullopt).error(), "the folder is no longer there");
}

TEST(BuiltSiteRules, UnpublishablePaths) {
  // True means refused. Endings match in any case (SERVER.PEM) but NODE_MODULES passes, and x.p80
  // shows the whole ending must match. A leading "." step is refused, while one in the middle, as
  // in a//b/./c.html, passes.
  const std::pair<const char*, bool> cases[] = {
      {"", false},           {".well-known/security.txt", false}, {"NODE_MODULES/x.js", false},
      {"a/index.html", false}, {"x.p80", false},                 {".git/config", true},
      {"node_modules", true}, {"a/__pycache__/b.pyc", true},     {"certs/SERVER.PEM", true},
      {"auth.p8", true},     {"server.key", true},               {"./index.html", true},
      {".", true},           {"a/../b", true},                   {"/etc/passwd", true},
      {".cloudflare", true}, {"a//b/./c.html", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_unpublishable_path(path), expected) << path;
}

TEST_F(BuiltSite, LinkInTheFirstStepCountsEvenWhenTheRestIsMissing) {
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_TRUE(passes_through_link(dir.path(), "link/missing"));
  EXPECT_FALSE(passes_through_link(dir.path(), "real/missing"));
  EXPECT_FALSE(passes_through_link(dir.path(), ""));
}

TEST_F(BuiltSite, ResolveInFolderStaysInside) {
  file("a/b.txt");
  // escape/etc looks inside as text and leaves the folder only once the link is followed.
  fs::create_directory_symlink("/", dir / "escape");
  EXPECT_EQ(*resolve_in_folder(dir.path(), " a/b.txt "), root() / "a/b.txt");
  EXPECT_EQ(*resolve_in_folder(dir.path(), ""), root());
  EXPECT_EQ(resolve_in_folder(dir.path(), "escape/etc").error(), "path must be inside the folder");
  // The explicit length keeps the zero byte; built from the bare literal, the string would end at
  // "a".
  EXPECT_EQ(resolve_in_folder(dir.path(), std::string("a\0b", 3)).error(), "path must be inside the folder");
  EXPECT_EQ(resolve_in_folder(dir.path(), "\\a").error(), "path must be inside the folder");
}

}  // namespace
}  // namespace vorn
