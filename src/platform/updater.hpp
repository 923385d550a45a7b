#pragma once
// Self-update from a signed release manifest.
//
// The manifest, fetched with GET from the configured endpoint, is one JSON object:
//   {
//     "version": "0.2.35",            a semantic version (MAJOR.MINOR.PATCH[-pre][+build])
//     "notes": "What changed" | null, optional
//     "platforms": {                  at least this platform's entry when the version is newer
//       "linux-x86_64": {
//         "url": "https://...",        the release: the program file itself, fetched with GET
//         "signature": "..."           Base64 of the release's minisign signature file
//       }
//     }
//   }
// Members of the wrong kind are refused; members not named here and other platforms' entries are
// ignored, so that the manifest can grow without breaking builds already installed.
#include "core/json.hpp"
#include "platform/minisign.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

class HttpClient;

// What the updater is made of: the add-on's settings and the running version, nothing else.
struct UpdaterConfig {
  std::string endpoint;
  MinisignKey key;
  std::string running_version;
};

// From the "updater" add-on settings: the first of "endpoints" and the "pubkey".
std::expected<UpdaterConfig, std::string> make_updater_config(const Json& settings, std::string_view running_version);

// This build's key in the manifest's "platforms", such as "linux-x86_64".
std::string_view updater_platform();

struct ReleaseDownload {
  std::string url;
  std::string signature;  // the text of the signature file
};

struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<ReleaseDownload> download;  // this platform's entry
};

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text, std::string_view platform);

// Compares two semantic versions by their precedence: negative, zero or positive like strcmp;
// nothing when either is not a semantic version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  ReleaseDownload download;
};

// Nothing when the manifest offers no version newer than the running one.
boost::asio::awaitable<std::expected<std::optional<UpdateOffer>, std::string>> check_for_update(
    HttpClient& client, const UpdaterConfig& config);

// The release's bytes, once their signature has been checked against the configured key.
boost::asio::awaitable<std::expected<std::string, std::string>> download_release(HttpClient& client,
                                                                                 const UpdaterConfig& config,
                                                                                 const UpdateOffer& offer);

// The file the running program was started from.
std::expected<std::filesystem::path, std::string> running_executable();

// Puts `program` in place of `target` in one rename: a sibling "<target>.tmp" is written with the
// target's permissions, flushed to disk and moved over it. Blocking.
std::expected<void, std::string> install_executable(const std::filesystem::path& target, std::string_view program);

// Replaces this process with `program`, given this process's own arguments. Returns only when
// that fails, with the sentence.
std::string restart_as(const std::filesystem::path& program);

}  // namespace vorn
