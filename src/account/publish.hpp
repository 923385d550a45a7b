#pragma once
// Publishing the built site of a chosen folder as an app of the person's account: find the site,
// collect its files within the limits, describe them in a manifest and send everything in one
// multipart request. Nothing is kept; every call starts from the folder on disk.
#include "core/outside_work.hpp"
#include "ground/commands.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct PublishArgs {
  std::string folder_id;
  std::optional<std::string> path;
  std::string app;
  std::string visibility;  // "private", "invite" or "public"
  std::optional<std::string> assistant;
};

// The argument `args`; a failure is the dispatcher's argument sentence.
std::expected<PublishArgs, std::string> read_publish_args(const Json& value);

// 1 to 40 of a-z, 0-9 and "-", not starting or ending with "-", no "--".
bool is_app_name(std::string_view name);

struct SiteFile {
  std::string rel;  // "/"-joined, relative to the site folder
  std::string sha256;
  std::filesystem::path path;
  std::uint64_t size = 0;
};

struct SiteFiles {
  std::vector<SiteFile> files;
  std::uint64_t skipped = 0;
  std::uint64_t total = 0;
};

struct SiteLimits {
  std::uint64_t file_bytes = 26'214'400;
  std::uint64_t site_bytes = 209'715'200;
  std::size_t files = 2000;
  // How the site's folder is waited for, each time its files are read: while it keeps answering,
  // however slowly (a whole site from a share at 1 MB/s takes minutes), and given up once it gave
  // no answer for the stall.
  OutsideBound read_bound{std::chrono::seconds(10), std::chrono::minutes(30)};
};

// The files of the site in walk order (names in byte order, a folder's contents right after it),
// leaving out links, special files and unpublishable names; or the sentence that ends the publish.
std::expected<SiteFiles, std::string> collect_site_files(const std::filesystem::path& root, const SiteLimits& limits = {});

// The manifest as sent: app, visibility, entry, files, client[, assistant].
Json publish_manifest(const PublishArgs& args, const std::vector<SiteFile>& files);

// The whole publish after the window check: the `Published` answer or one sentence.
boost::asio::awaitable<std::expected<Json, std::string>> publish(AppState& st, PublishArgs args,
                                                                 SiteLimits limits = {});

boost::asio::awaitable<CommandResult> publish_command(CommandContext& ctx);

}  // namespace vorn
