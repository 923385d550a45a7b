/*
 * Finds a newer release, checks its signature, puts it in place of the program file and starts it
 * in this same process. make_updater_config gathers the manifest address, the public key and the
 * running version; check_for_update turns the manifest into an offer only when its version ranks
 * higher, and download_release returns the offered bytes only once verify_minisign accepts them.
 * install_executable and restart_as check no signature themselves, so the bytes given to them must
 * come from download_release. Failures travel back as text meant to be shown, not as exceptions.
 */
#include "platform/updater.hpp"

#include "core/encoding.hpp"
#include "core/os_error.hpp"
#include "core/url.hpp"
#include "net/http_client.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace vorn {
namespace {

// The identifiers in `pre` are views into the text given to parse_version, which must outlive this
// value. Build metadata is not kept.
struct SemanticVersion {
  std::uint64_t major, minor, patch;
  std::vector<std::string_view> pre;  // dot-separated identifiers after "-"
};

// True for empty text, so callers that need at least one character test for emptiness themselves.
bool all_of_class(std::string_view text, bool (*allowed)(char)) {
  for (char c : text) {
    if (!allowed(c)) return false;
  }
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Digits only, without a leading zero unless the number is zero.
std::optional<std::uint64_t> numeric_identifier(std::string_view text) {
  if (text.empty() || !all_of_class(text, is_digit) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 64 bits is refused here rather than wrapped, which would rank a huge
  // version below a small one.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Gives at least one part and keeps empty ones: "1..2" becomes "1", "" and "2". The callers rely
// on this to refuse doubled, leading and trailing dots.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

std::optional<SemanticVersion> parse_version(std::string_view text) {
  std::string_view build;
  // The build part is cut off before the search for "-", since it may hold dashes itself:
  // "1.0.0+a-b" is a release, not a pre-release. It is checked and then dropped, so versions that
  // differ only there compare as equal.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    for (auto part : split_dots(build)) {
      if (part.empty() || !all_of_class(part, is_identifier_char)) return std::nullopt;
    }
  }
  SemanticVersion version{};
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-rc-1.2" has the
  // pre-release parts "rc-1" and "2".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre = split_dots(text.substr(dash + 1));
    text = text.substr(0, dash);
    for (auto part : version.pre) {
      if (part.empty() || !all_of_class(part, is_identifier_char)) return std::nullopt;
      // An identifier of digits alone must be a proper number, so "1.0.0-01" is refused while
      // "1.0.0-0a" passes as a word.
      if (all_of_class(part, is_digit) && !numeric_identifier(part)) return std::nullopt;
    }
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = numeric_identifier(core[0]), minor = numeric_identifier(core[1]), patch = numeric_identifier(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// Returns -1, 0 or 1. Two numbers compare by value, so "2" ranks below "10"; two words compare
// character by character, so "alpha" ranks below "beta" and capitals come before small letters.
int compare_identifiers(std::string_view a, std::string_view b) {
  auto numeric_a = numeric_identifier(a), numeric_b = numeric_identifier(b);
  if (numeric_a && numeric_b) return *numeric_a < *numeric_b ? -1 : *numeric_a > *numeric_b;
  if (numeric_a != numeric_b) return numeric_a ? -1 : 1;  // numbers rank below words
  int order = a.compare(b);
  return order < 0 ? -1 : order > 0;
}

// `where` begins the error sentence, so it must read as its subject: "it" gives `it has no text
// "version"`.
std::expected<std::string, std::string> text_member(const Json& object, std::string_view key,
                                                    std::string_view where) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return std::unexpected(std::string(where) + " has no text \"" + std::string(key) + "\"");
  }
  return found->get<std::string>();
}

std::expected<ReleaseDownload, std::string> parse_download(const Json& entry, std::string_view platform) {
  const std::string where = "the entry for " + std::string(platform);
  if (!entry.is_object()) return std::unexpected(where + " is not an object");
  auto url = text_member(entry, "url", where);
  if (!url) return std::unexpected(url.error());
  auto parsed = parse_url(*url);
  // Plain http is accepted as well as https; what arrives is checked against the signature in
  // download_release either way.
  if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http")) {
    return std::unexpected(where + " has no web address in \"url\"");
  }
  auto signature = text_member(entry, "signature", where);
  if (!signature) return std::unexpected(signature.error());
  // The manifest wraps the whole signature file in Base64. That layer is removed here, so
  // verify_minisign receives the file's own text.
  auto file = base64_decode(*signature);
  if (!file) return std::unexpected(where + " has a \"signature\" that is not Base64");
  return ReleaseDownload{std::move(*url), std::string(file->begin(), file->end())};
}

std::string manifest_error(std::string_view reason) { return "The release manifest is not valid: " + std::string(reason); }

}  // namespace

std::expected<UpdaterConfig, std::string> make_updater_config(const Json& settings, std::string_view running_version) {
  if (!settings.is_object()) return std::unexpected(std::string("The updater is not configured"));
  auto endpoints = settings.find("endpoints");
  // Only the first address is used; any further ones are neither tried nor checked.
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty() ||
      !endpoints->front().is_string()) {
    return std::unexpected(std::string("The updater has no release manifest address"));
  }
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) {
    return std::unexpected(std::string("The updater has no public key"));
  }
  auto key = parse_minisign_key(pubkey->get_ref<const std::string&>());
  if (!key) return std::unexpected(key.error());
  // The running version is stored unparsed, so one that is malformed shows up only later, as an
  // error from check_for_update.
  return UpdaterConfig{endpoints->front().get<std::string>(), *key, std::string(running_version)};
}

std::string_view updater_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no release platform for this architecture"
#endif
}

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text, std::string_view platform) {
  auto json = parse_json_strict(text);
  if (!json) return std::unexpected(manifest_error(json.error()));
  if (!json->is_object()) return std::unexpected(manifest_error("it is not a JSON object"));

  ReleaseManifest manifest;
  auto version = text_member(*json, "version", "it");
  if (!version) return std::unexpected(manifest_error(version.error()));
  // Refusing a malformed version here lets check_for_update blame the running version alone when a
  // comparison fails.
  if (!parse_version(*version)) return std::unexpected(manifest_error("\"" + *version + "\" is not a version"));
  manifest.version = std::move(*version);

  // Missing and null notes are both fine and leave the field as it was made; any other type than
  // text makes the manifest invalid.
  if (auto notes = json->find("notes"); notes != json->end() && !notes->is_null()) {
    if (!notes->is_string()) return std::unexpected(manifest_error("\"notes\" is not text"));
    manifest.notes = notes->get<std::string>();
  }

  auto platforms = json->find("platforms");
  if (platforms == json->end() || !platforms->is_object()) {
    return std::unexpected(manifest_error("it has no \"platforms\" object"));
  }
  // A platform without an entry is not an error at this point: `download` stays empty and
  // check_for_update decides whether that matters. Entries for other platforms are not examined.
  if (auto entry = platforms->find(platform); entry != platforms->end()) {
    auto download = parse_download(*entry, platform);
    if (!download) return std::unexpected(manifest_error(download.error()));
    manifest.download = std::move(*download);
  }
  return manifest;
}

// Returns -1, 0 or 1 as `a` ranks below, equal to or above `b`, and nothing when either is not a
// version. The first difference among major, minor and patch decides; pre-release parts count only
// when those are equal.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto left = parse_version(a), right = parse_version(b);
  if (!left || !right) return std::nullopt;
  for (auto [x, y] : {std::pair{left->major, right->major}, {left->minor, right->minor}, {left->patch, right->patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release ranks below its release.
  if (left->pre.empty() || right->pre.empty()) return int(left->pre.empty()) - int(right->pre.empty());
  // The first differing pair decides: "rc.2" against "rc.10" passes the equal "rc" and gives -1
  // for 2 against 10.
  for (std::size_t i = 0; i < left->pre.size() && i < right->pre.size(); ++i) {
    if (int order = compare_identifiers(left->pre[i], right->pre[i])) return order;
  }
  // With all shared parts equal, the longer list ranks higher: "1.0.0-alpha" comes before
  // "1.0.0-alpha.1".
  return left->pre.size() < right->pre.size() ? -1 : left->pre.size() > right->pre.size();
}

// The client and the configuration are held by reference across the wait, so both must live until
// the coroutine ends. An empty optional means no newer release, which is a success and not an
// error.
boost::asio::awaitable<std::expected<std::optional<UpdateOffer>, std::string>> check_for_update(
    HttpClient& client, const UpdaterConfig& config) {
  // A named request: g++ 12 destroys a braced temporary inside co_await twice.
  HttpRequest request{.url = config.endpoint};
  auto answer = co_await client.send(std::move(request));
  if (!answer) co_return std::unexpected(network_error_text(answer.error()));
  if (answer->status != 200) {
    co_return std::unexpected("Manifest request failed with status: " + std::to_string(answer->status));
  }
  auto manifest = parse_release_manifest(answer->body, updater_platform());
  if (!manifest) co_return std::unexpected(manifest.error());

  auto order = compare_versions(manifest->version, config.running_version);
  if (!order) co_return std::unexpected(manifest_error("the running version is not a version"));
  // Tested before the download, so a manifest that lacks this platform is an error only when its
  // version is newer.
  if (*order <= 0) co_return std::nullopt;
  if (!manifest->download) {
    co_return std::unexpected(manifest_error("it has no release for " + std::string(updater_platform())));
  }
  co_return UpdateOffer{std::move(manifest->version), std::move(manifest->notes), std::move(*manifest->download)};
}

boost::asio::awaitable<std::expected<std::string, std::string>> download_release(HttpClient& client,
                                                                                 const UpdaterConfig& config,
                                                                                 const UpdateOffer& offer) {
  HttpRequest request{.url = offer.download.url};
  auto answer = co_await client.send(std::move(request));
  if (!answer) co_return std::unexpected(network_error_text(answer.error()));
  if (answer->status != 200) {
    co_return std::unexpected("Download request failed with status: " + std::to_string(answer->status));
  }
  // The signature covers the complete body, so nothing is handed on until all of it has arrived
  // and been verified.
  auto verified = verify_minisign(config.key, answer->body, offer.download.signature);
  if (!verified) co_return std::unexpected(verified.error());
  co_return std::move(answer->body);
}

// Ask for this before installing: once the running file has been replaced, Linux appends "
// (deleted)" to the link's target, which is then no usable path.
std::expected<std::filesystem::path, std::string> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("The update could not be installed: " + os_error_text(error));
  return path;
}

std::expected<void, std::string> install_executable(const std::filesystem::path& target, std::string_view program) {
  auto failed = [](int error_number) {
    return std::unexpected("The update could not be installed: " + os_error_text(error_number));
  };
  // The present file must exist, since the new one takes over its permission bits.
  struct stat current{};
  if (::stat(target.c_str(), &current) != 0) return failed(errno);

  // Written beside the target so that the rename stays within one filesystem, where it replaces
  // the name in a single step: whoever opens the target finds the old program or the new one,
  // never a part. The running process keeps its old file.
  const std::filesystem::path sibling = target.string() + ".tmp";
  int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (fd < 0) return failed(errno);
  // The error number is taken as an argument, before close and unlink can overwrite errno.
  auto abandon = [&](int error_number) {
    ::close(fd);
    ::unlink(sibling.c_str());
    return failed(error_number);
  };
  for (std::size_t written = 0; written < program.size();) {
    ssize_t n = ::write(fd, program.data() + written, program.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    // A write may take only part of the data, so the next one carries on from here.
    written += static_cast<std::size_t>(n);
  }
  // fchmod sets the mode exactly, untouched by the umask that open applies. The contents are
  // flushed before the rename, or a crash could leave the target's name on a file whose data never
  // reached the disk.
  if (::fchmod(fd, current.st_mode & 07777) != 0 || ::fsync(fd) != 0) return abandon(errno);
  // A failed close is not sent through `abandon`, which would close the same descriptor number a
  // second time.
  if (::close(fd) != 0) {
    int error_number = errno;
    ::unlink(sibling.c_str());
    return failed(error_number);
  }
  if (::rename(sibling.c_str(), target.c_str()) != 0) {
    int error_number = errno;
    ::unlink(sibling.c_str());
    return failed(error_number);
  }
  // The rename itself is made durable by flushing the folder that holds it.
  auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // The new program is already in place, so trouble with flushing the folder is not reported as a
  // failed installation.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// Returns only on failure, with the reason; on success the new program takes over this process and
// its id.
std::string restart_as(const std::filesystem::path& program) {
  // This process's own arguments, as the kernel recorded them at start.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string cmdline{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  for (std::size_t start = 0; start < cmdline.size();) {
    // Each argument ends in a NUL byte, and empty ones are kept: "a", NUL, NUL, "b", NUL gives
    // "a", "" and "b".
    auto end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.emplace_back(cmdline, start, end - start);
    start = end + 1;
  }
  // If the record could not be read, the new program still gets its own path as its first
  // argument.
  if (args.empty()) args.push_back(program.string());
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, so they are collected only after that list is
  // complete; growing it later could move the strings.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Connections, pipes and files of this process must not live on in the new one.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // The runtime's threads keep SIGPIPE blocked; the new program starts with no signal blocked.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv failed. The old program then goes on, but its descriptors from 3 up
  // stay marked close-on-exec and this thread has no signal blocked.
  return "The updated application could not be started: " + os_error_text(errno);
}

}  // namespace vorn
