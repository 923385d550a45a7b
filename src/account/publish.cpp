/*
 * Turns a folder of built web files into one authenticated upload. publish_command checks the
 * argument record and hands it to publish, which has a worker find the site and walk it into a
 * SiteFiles list of names, sizes and hashes. The manifest is made from that list, and the same
 * list tells deploy_request which files to read for the body. The walk has to finish first, since
 * its limits and the entry page check decide whether a token is asked for at all. The send loop
 * then allows one resend and one token refresh before giving up.
 */
#include "account/publish.hpp"

#include "account/access.hpp"
#include "account/portal_url.hpp"
#include "config/app_identity.hpp"
#include "core/api_error.hpp"
#include "core/encoding.hpp"
#include "ground/app_state.hpp"
#include "ground/settings.hpp"
#include "net/http_client.hpp"
#include "net/mime_types.hpp"
#include "net/multipart.hpp"
#include "platform/beneath.hpp"
#include "platform/folder_waits.hpp"
#include "workspace/built_site.hpp"
#include "workspace/folder_path.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <array>

#include <fcntl.h>

namespace vorn {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Matched exactly, case included. The error sentence in read_publish_args spells out the same
// three words, so the two change together.
constexpr std::array<std::string_view, 3> visibilities{"private", "invite", "public"};
constexpr std::chrono::seconds publish_time_limit{300};

std::string missing(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
std::string wrong_type(std::string_view name, std::string_view expected) {
  return "invalid type for field `" + std::string(name) + "`: expected " + std::string(expected);
}

// A null member counts as present and so gives the type error, not the missing one. An empty
// string passes.
std::expected<std::string, std::string> required_text(const Json& value, std::string_view name) {
  auto found = value.find(name);
  if (found == value.end()) return std::unexpected(missing(name));
  if (!found->is_string()) return std::unexpected(wrong_type(name, "a string"));
  return found->get<std::string>();
}

// Absent and null both mean "not given"; an empty string is still a value, which publish_manifest
// has to allow for.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& value, std::string_view name) {
  auto found = value.find(name);
  if (found == value.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return std::unexpected(wrong_type(name, "a string"));
  return found->get<std::string>();
}

std::string io_error(const fs::path& path, const std::error_code& ec) {
  return "IO error for operation on " + path.string() + ": " + ec.message();
}

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The walk saw a regular file here, but what stands here when it is read may have changed since:
// a named pipe is never opened, so no process writing into it is woken and then killed.
std::expected<std::string, std::string> read_bytes(const fs::path& path) {
  // O_NOFOLLOW refuses a link put in the file's place, O_NONBLOCK keeps an open from waiting for a
  // pipe's other end, and O_NOCTTY keeps a terminal from becoming the controlling one.
  auto opened = open_entry_at(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (!opened) return std::unexpected(system_text(opened.error()));
  if (!S_ISREG(opened->info.st_mode)) return std::unexpected(std::string("not a file"));
  auto bytes = read_to_end(opened->fd.get());
  if (!bytes) return std::unexpected(system_text(bytes.error()));
  return std::move(*bytes);
}

// The result names the file in the manifest and the request. Disk reads use SiteFile::path
// instead, because a lossily converted name may not lead back to the file.
std::string joined_rel(const fs::path& rel) {
  std::string joined;
  for (const auto& part : rel) {
    if (!joined.empty()) joined += '/';
    joined += utf8_lossy(part.native());
  }
  return joined;
}

// State of one walk. The recursion shares `found`, so the limits apply to the whole site and not
// to each folder. Root and limits are references and must outlive the walk.
struct Walk {
  const fs::path& root;
  const SiteLimits& limits;
  SiteFiles found;

  // Entries of one folder in ascending byte order of their names.
  std::expected<std::vector<fs::directory_entry>, std::string> listing(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(io_error(folder, ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::unexpected(io_error(folder, ec));
      entries.push_back(*it);
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops before its
    // own check can see the error. Without this test a half-read folder would pass as complete.
    if (ec) return std::unexpected(io_error(folder, ec));
    // The system lists entries in no fixed order; sorting gives an unchanged tree the same
    // manifest order each time. Bytes decide, so "B.html" comes before "a.html".
    std::ranges::sort(entries, {}, [](const fs::directory_entry& e) { return e.path().filename().native(); });
    return entries;
  }

  // Goes depth first and passes the first error straight up, which ends the whole walk; skipped
  // entries only raise the count.
  std::expected<void, std::string> folder(const fs::path& folder) {
    auto entries = listing(folder);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
      // Tested before the entry's type is looked up, so an unpublishable folder is never entered
      // and adds one to `skipped`, however much it holds.
      if (is_unpublishable_path(entry.path().filename())) {
        ++found.skipped;
        continue;
      }
      std::error_code ec;
      // Describes a link itself, not its target. A link to a folder therefore goes to file() and
      // is skipped there, so links cannot lead the walk in circles.
      const auto status = fs::symlink_status(entry.path(), ec);
      if (ec) return std::unexpected(io_error(entry.path(), ec));
      if (fs::is_directory(status)) {
        if (auto inner = this->folder(entry.path()); !inner) return inner;
        continue;
      }
      if (auto kept = file(entry.path(), status); !kept) return kept;
    }
    return {};
  }

  std::expected<void, std::string> file(const fs::path& path, fs::file_status status) {
    // Works on the text of the paths alone, which is enough because each entry's path was built by
    // extending root.
    const auto rel_path = path.lexically_relative(root);
    // Links are never followed; pipes, sockets and devices would block or mean nothing online.
    if (fs::is_symlink(status) || !fs::is_regular_file(status) || is_unpublishable_path(rel_path)) {
      ++found.skipped;
      return {};
    }
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::unexpected(io_error(path, ec));
    auto rel = joined_rel(rel_path);
    // The sizes in these sentences are the defaults of SiteLimits: 26,214,400 is 25 x 1,048,576
    // and 209,715,200 is 200 x 1,048,576. A file of exactly the limit still passes.
    if (size > limits.file_bytes) return std::unexpected(rel + " is larger than 25 MB");
    if (found.total + size > limits.site_bytes) return std::unexpected(std::string("the site is larger than 200 MB"));
    found.total += size;
    // Runs before the file is added: with a limit of 2000, the 2000th file finds 1999 in the list
    // and passes, while the 2001st ends the publish.
    if (found.files.size() >= limits.files)
      return std::unexpected("the site has more than " + std::to_string(limits.files) + " files");
    // The entry is no link, but a folder above it may have been swapped for one since it was
    // listed. Resolving the full path shows where the file really lies; one that no longer
    // resolves is skipped too.
    const auto real = fs::canonical(path, ec);
    if (ec || !lies_within(root, real)) {
      ++found.skipped;
      return {};
    }
    // The contents are needed just for the hash and are dropped on return, so the walk holds one
    // file in memory at a time.
    auto bytes = read_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    found.files.push_back({std::move(rel), sha256_hex(*bytes), path, size});
    return {};
  }
};

bool has_rel(const std::vector<SiteFile>& files, std::string_view rel) {
  return std::ranges::any_of(files, [&](const SiteFile& f) { return f.rel == rel; });
}

// Names are compared with the full relative path, so "docs/index.html" does not count as an entry
// page. A worker site needs both of its files, or else a top-level index.html.
bool has_entry_page(const std::vector<SiteFile>& files) {
  return (has_rel(files, "worker.config.json") && has_rel(files, "bundle/index.js")) || has_rel(files, "index.html");
}

// The request with every file read again from disk.
std::expected<HttpRequest, std::string> deploy_request(const std::string& url, const std::string& token,
                                                       const Json& manifest, const std::vector<SiteFile>& files) {
  std::vector<MultipartPart> parts;
  // The manifest goes first and has no file name. The file parts all share the field name "file"
  // and are told apart by a file name equal to their "path" in the manifest.
  parts.push_back({"manifest", std::nullopt, "application/json", dump_compact(manifest)});
  for (const auto& file : files) {
    auto bytes = read_bytes(file.path);
    if (!bytes) return std::unexpected(file.rel + ": " + bytes.error());
    parts.push_back({"file", file.rel, std::string(mime_type_for_name(file.rel)), std::move(*bytes)});
  }
  auto encoded = encode_multipart_parts(parts);
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back({"Authorization", "Bearer " + token});
  // Taken from the encoder because a multipart content type carries the boundary that separates
  // the parts of this very body.
  request.headers.push_back({"Content-Type", std::move(encoded.content_type)});
  request.body = std::move(encoded.body);
  request.time_limit = publish_time_limit;
  return request;
}

// Accepts any JSON value: publish passes null for a body that didn't parse, and that simply has no
// members.
std::optional<std::string> text_member(const Json& body, std::string_view name) {
  if (!body.is_object()) return std::nullopt;
  auto found = body.find(name);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The service's `Published` record with the local counts, or nothing when it is not one.
std::optional<Json> published(const Json& body, std::size_t files, std::uint64_t skipped) {
  if (!body.is_object()) return std::nullopt;
  auto app = text_member(body, "app");
  auto url = text_member(body, "url");
  if (!app || !url) return std::nullopt;
  Json answer = Json::object();
  answer["app"] = *app;
  answer["url"] = *url;
  // Absent and null both become null in the answer, so the caller finds the two members there in
  // either case; a value of another type rejects the record.
  for (const char* name : {"deploy_id", "visibility"}) {
    auto found = body.find(name);
    if (found == body.end() || found->is_null()) answer[name] = nullptr;
    else if (found->is_string()) answer[name] = *found;
    else return std::nullopt;
  }
  // The service's own counts are checked for type and then replaced. "files": "3" rejects the
  // record, while a missing count does not.
  for (const char* name : {"files", "skipped"}) {
    auto found = body.find(name);
    if (found != body.end() && !found->is_null() && !json_unsigned(*found)) return std::nullopt;
  }
  answer["files"] = files;
  answer["skipped"] = skipped;
  return answer;
}

// For 401, 404 and 405 the sentence is fixed; elsewhere the service's detail wins when there is
// one. A 500 without detail reads "Publishing failed (500)". A 401 arrives here only after publish
// has already refreshed the token once.
std::string status_sentence(unsigned status, const std::optional<std::string>& detail) {
  switch (status) {
    case 401: return "Sign in to Vorn again to publish";
    case 403: return detail.value_or("Your Vorn account can't publish apps");
    case 404:
    case 405: return "This Vorn doesn't take published apps yet";
    case 409: return detail.value_or("That name is taken: choose another");
    case 413: return detail.value_or("The site is too large to publish");
    case 429: return detail.value_or("That's a lot of publishing: try again in a while");
    default: return detail.value_or("Publishing failed (" + std::to_string(status) + ")");
  }
}

}  // namespace

// Fields are checked one after another and the first problem is the one reported. The app's name
// is only required to be text here; publish applies is_app_name.
std::expected<PublishArgs, std::string> read_publish_args(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected a publish record"));
  PublishArgs args;
  auto folder_id = required_text(value, "folder_id");
  if (!folder_id) return std::unexpected(folder_id.error());
  auto path = optional_text(value, "path");
  if (!path) return std::unexpected(path.error());
  auto app = required_text(value, "app");
  if (!app) return std::unexpected(app.error());
  auto visibility = required_text(value, "visibility");
  if (!visibility) return std::unexpected(visibility.error());
  if (std::ranges::find(visibilities, *visibility) == visibilities.end())
    return std::unexpected("unknown variant `" + *visibility + "`, expected one of `private`, `invite`, `public`");
  auto assistant = optional_text(value, "assistant");
  if (!assistant) return std::unexpected(assistant.error());
  return PublishArgs{std::move(*folder_id), std::move(*path), std::move(*app), std::move(*visibility),
                     std::move(*assistant)};
}

// publish puts the name into the address without escaping, so this character set is also what
// keeps the address well formed. "my-app-2" passes; "My-app", "-app" and "my--app" do not. The
// empty test must come first, as front() and back() are undefined on an empty view.
bool is_app_name(std::string_view name) {
  if (name.empty() || name.size() > 40 || name.front() == '-' || name.back() == '-') return false;
  if (name.find("--") != std::string_view::npos) return false;
  return std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::expected<SiteFiles, std::string> collect_site_files(const fs::path& root, const SiteLimits& limits) {
  Walk walk{root, limits, {}};
  if (auto done = walk.folder(root); !done) return std::unexpected(done.error());
  return std::move(walk.found);
}

// Lists files in walk order, the order in which deploy_request adds their parts. An empty
// assistant is left out just like an absent one.
Json publish_manifest(const PublishArgs& args, const std::vector<SiteFile>& files) {
  Json manifest = Json::object();
  manifest["app"] = args.app;
  manifest["visibility"] = args.visibility;
  manifest["entry"] = "index.html";
  Json listed = Json::array();
  for (const auto& file : files) {
    Json entry = Json::object();
    entry["path"] = file.rel;
    entry["size"] = file.size;
    entry["sha256"] = file.sha256;
    listed.push_back(std::move(entry));
  }
  manifest["files"] = std::move(listed);
  manifest["client"] = "vorn-desktop/" + std::string(config::version);
  if (args.assistant && !args.assistant->empty()) manifest["assistant"] = *args.assistant;
  return manifest;
}

// Args and limits are taken by value because the coroutine outlives the call expression; st is a
// reference and must last until the end. Folder, name and site are checked before the session, so
// a person with an unusable folder hears about that first.
asio::awaitable<std::expected<Json, std::string>> publish(AppState& st, PublishArgs args, SiteLimits limits) {
  using Failure = std::unexpected<std::string>;
  const auto server = server_url(st);
  auto folder = find_folder(st, args.folder_id);
  if (!folder) co_return Failure(folder.error());
  if (!is_app_name(args.app))
    co_return Failure("The app's name can use lowercase letters, numbers and single dashes (up to 40).");
  // The folder may lie on a mount that hangs: the site is found and read on a worker of its own.
  // (Arguments are named first: g++ 12 mishandles a converted temporary passed to a coroutine.)
  const fs::path chosen = folder->path;
  const OutsideBound read_bound = limits.read_bound;
  // Captures copies, so the job never refers to this coroutine's locals, even when the wait for it
  // is given up before it ends.
  FolderJob<SiteFiles> gather = [chosen, sub_path = args.path, limits]() -> std::expected<SiteFiles, std::string> {
    auto site = find_built_site(chosen, sub_path);
    if (!site) return std::unexpected(site.error());
    std::error_code ec;
    // Walk::file checks resolved file paths against this root, so the root's own links have to be
    // resolved as well, or files under a linked folder would seem to lie outside.
    const auto root = fs::canonical(*site, ec);
    if (ec) return std::unexpected(std::string("the folder is no longer there"));
    return collect_site_files(root, limits);
  };
  auto collected = co_await in_folder(chosen, read_bound, std::move(gather));
  if (!collected) co_return Failure(collected.error());
  if (!has_entry_page(collected->files)) co_return Failure("the folder has no index.html");
  const auto url = server + std::string(portal_prefix) + "/apps/" + args.app + "/deploys";
  auto token = co_await access_token(*st.client, *st.token_store, server);
  if (!token) co_return Failure(token.error());
  // The outer result is a failure to get a token; an empty inner one means there is no session.
  if (!*token) co_return Failure("Sign in to Vorn to publish");
  std::string bearer = **token;
  // Each flag allows its retry once, so the loop ends after three sends at most: a network
  // failure, then a 401, then the final answer.
  bool resent = false;
  bool refreshed = false;
  const auto manifest = publish_manifest(args, collected->files);
  for (;;) {
    // send() takes the request by move, so each pass builds a new one, and with it picks up the
    // current bearer. It reads the files again and therefore runs on the worker too.
    FolderJob<HttpRequest> build = [url, bearer, manifest, files = collected->files] {
      return deploy_request(url, bearer, manifest, files);
    };
    auto request = co_await in_folder(chosen, read_bound, std::move(build));
    if (!request) co_return Failure(request.error());
    auto answer = co_await st.client->send(std::move(*request));
    if (!answer) {
      // A timeout is not retried, since it has already used up the full publish_time_limit; other
      // network failures get one more try.
      if (answer.error().kind != HttpFailure::timed_out && !resent) {
        resent = true;
        continue;
      }
      co_return Failure(network_error_text(answer.error()));
    }
    if (answer->status == 401 && !refreshed) {
      refreshed = true;
      auto renewed = co_await refresh_tokens(*st.client, *st.token_store, server, bearer);
      if (!renewed) co_return Failure(renewed.error());
      if (!*renewed) co_return Failure("Sign in to Vorn again to publish");
      bearer = **renewed;
      continue;
    }
    auto body = parse_json_strict(answer->body);
    // A body that isn't JSON becomes null: an error status then gets its general sentence, and a
    // 200 or 201 is reported as not understood.
    const Json value = body ? std::move(*body) : Json(nullptr);
    if (answer->status == 200 || answer->status == 201) {
      auto result = published(value, collected->files.size(), collected->skipped);
      if (!result) co_return Failure(std::string(answer_not_understood));
      co_return std::move(*result);
    }
    co_return Failure(status_sentence(answer->status, text_member(value, "detail")));
  }
}

// Argument failures are worded with the command's name, while those from publish are passed on as
// they are. The default SiteLimits apply.
asio::awaitable<CommandResult> publish_command(CommandContext& ctx) {
  auto args = read_publish_args(ctx.args.record("args"));
  if (!args) co_return std::unexpected(CommandError(argument_error(ctx.command, "args", args.error())));
  auto result = co_await publish(*ctx.st, std::move(*args));
  if (!result) co_return std::unexpected(CommandError(result.error()));
  co_return std::move(*result);
}

}  // namespace vorn
