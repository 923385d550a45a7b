/*
 * Fetches a portal file and either stores it where the person chooses or hands a cached copy to
 * the default application. Saving streams the body into an unlinked temporary file, asks for a
 * place only once the download is complete, then copies the bytes into a replacement for the
 * chosen file. Viewing checks the name's extension, holds the bounded body in memory, scans it for
 * macros, writes it to a new folder and opens it. Both share the download call and the low-level
 * write helpers, which report system errors as text or errno.
 */
#include "account/portal_save_view.hpp"

#include "core/utf8.hpp"
#include "account/portal.hpp"
#include "account/portal_url.hpp"
#include "core/os_error.hpp"
#include "core/owned_fd.hpp"
#include "core/replace_file.hpp"
#include "ground/app_state.hpp"
#include "ground/settings.hpp"
#include "workspace/downloaded_file.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace vorn {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Kept in lower case, because the lookup lowers only the name's extension.
constexpr std::array<std::string_view, 19> view_extensions{
    "pdf", "png", "jpg", "jpeg", "gif", "webp", "heic", "tif", "tiff", "docx",
    "rtf", "txt", "md",  "xlsx", "csv", "pptx", "pages", "numbers", "key"};

constexpr std::string_view macro_sentence =
    "This file carries macros, so Vorn won't open it in another app. Download it if you trust where it came from.";

bool viewable(std::string_view local_name) {
  // Only the last extension counts: "report.PDF" is looked up as "pdf", "a.pdf.exe" as "exe", and
  // a name without a dot is refused.
  auto dot = local_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  return std::ranges::find(view_extensions, lower_ascii(local_name.substr(dot + 1))) != view_extensions.end();
}

ApiError too_large_to_open() { return make_api_error(413, "That file is too large to open from here: download it instead"); }

// The system's description of a failure.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  // A write may take only part of the bytes: if 4 of 10 are accepted, the next round offers the
  // remaining 6. An interrupted write is simply repeated.
  while (!bytes.empty()) {
    auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(os_error_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Copies the whole of `from`, starting at its beginning, within the kernel; 0 or the errno.
int copy_all(int from, int to) {
  struct stat info {};
  if (::fstat(from, &info) != 0) return errno;
  // Passing `offset` makes sendfile read from there and advance it, ignoring the descriptor's own
  // position, which stands at the end after the download was written.
  for (off_t offset = 0; offset < info.st_size;) {
    auto copied = ::sendfile(to, from, &offset, static_cast<std::size_t>(info.st_size - offset));
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0) return errno;
    // Nothing copied before the recorded size is reached means the source ended early; without
    // this return the loop would never finish.
    if (copied == 0) return EIO;
  }
  return 0;
}

// Creates the file (a view's copy, in a folder of its own) with what `fill` writes; the system's
// description of a failure.
std::expected<void, std::string> write_file(const std::filesystem::path& path, mode_t mode,
                                            const std::function<std::expected<void, std::string>(int)>& fill) {
  OwnedFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!file) return std::unexpected(os_error_text(errno));
  if (auto filled = fill(file.get()); !filled) return filled;
  // Released first so that the owner does not close the descriptor a second time, and closed by
  // hand because a write error may surface only here.
  if (::close(file.release()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

// A file without a name in `folder`, gone once closed: where a save's download waits for the
// person to choose its place, so a file larger than memory is saved all the same and a cancelled
// save leaves nothing behind.
std::expected<OwnedFd, std::string> unnamed_file(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(os_error_text(error));
  std::string name = (folder / "save-XXXXXX").string();
  // mkostemp replaces the X's in `name` itself, so the unlink that follows removes the file
  // actually created. The open descriptor keeps the contents reachable until it is closed.
  OwnedFd file(::mkostemp(name.data(), O_CLOEXEC));
  if (!file) return std::unexpected(os_error_text(errno));
  ::unlink(name.c_str());
  return file;
}

// Unique per view: the clock, the process and where this call's stack lies.
std::string view_folder_name() {
  auto nanos = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would give a negative count, which is raised to 0.
  auto count = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(nanos).count());
  unsigned __int128 value = static_cast<unsigned __int128>(count);
  int local = 0;
  std::uint64_t low = static_cast<std::uint64_t>(value) ^ static_cast<std::uint64_t>(::getpid());
  std::uint64_t high = static_cast<std::uint64_t>(value >> 64) ^ reinterpret_cast<std::uintptr_t>(&local);
  // Two 64-bit halves of 16 hex digits each, plus the terminating zero: 33 characters.
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(high),
                static_cast<unsigned long long>(low));
  return text;
}

// Separators would make the dialog read part of the name as a folder, so "a/b\c.pdf" is suggested
// as "a_b_c.pdf".
std::string suggested_save_name(std::string name) {
  std::ranges::replace(name, '/', '_');
  std::ranges::replace(name, '\\', '_');
  return name;
}

asio::awaitable<PortalResult> download(AppState& st, std::string path, PortalBodySink& sink) {
  co_return co_await portal_call(portal_request(st, "GET", std::move(path), std::optional<Json>(), 300s), sink);
}

ApiError write_failure(std::string sentence) { return make_api_error(0, std::move(sentence)); }

}  // namespace

// Compound documents are refused by signature alone, whether or not they hold macros. For a ZIP
// the raw bytes are searched, which works without unpacking because member names are stored
// uncompressed.
bool carries_macros(std::string_view bytes) {
  static constexpr std::string_view compound{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};
  if (bytes.starts_with(compound)) return true;
  // The member name is 14 characters long, so 13 bytes or fewer cannot contain it.
  if (bytes.size() <= 13 || !bytes.starts_with("PK")) return false;
  static constexpr std::string_view member = "vbaproject.bin";
  // Only the file's side is lowered; the name searched for is already in lower case.
  auto found = std::ranges::search(bytes, member, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  });
  return !found.empty();
}

std::expected<std::filesystem::path, std::string> view_file_path(const std::filesystem::path& cache_dir,
                                                                 std::string_view name, std::string_view bytes) {
  const auto views = cache_dir / "view";
  const auto folder = views / view_folder_name();
  std::error_code error;
  // New folders get the process's default permissions, so both levels are narrowed to the owner
  // before the file is written into them.
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(os_error_text(error));
  ::chmod(views.c_str(), 0700);
  ::chmod(folder.c_str(), 0700);
  const auto file = folder / safe_file_name(name);
  // Created with 0600 from the start, so the contents are not open to others even briefly; the
  // chmod afterwards restores owner bits the umask may have taken away.
  if (auto written = write_file(file, 0600, [&](int fd) { return write_all(fd, bytes); }); !written)
    return std::unexpected(written.error());
  ::chmod(file.c_str(), 0600);
  return file;
}

asio::awaitable<std::expected<bool, ApiError>> portal_save(AppState& st, std::string path, std::string name,
                                                           AskSavePlace ask) {
  // The body goes to disk as it arrives, never whole into memory.
  OwnedFd downloaded;
  // Both callbacks refer to `downloaded` and `begin` also to `st`, so the sink must not outlive
  // this coroutine. `begin` has to run before `take`, which writes to the descriptor it stores.
  PortalBodySink sink{
      .begin = [&](std::optional<std::uint64_t>) -> std::expected<void, ApiError> {
        auto file = unnamed_file(st.cache_dir);
        if (!file) return std::unexpected(write_failure(file.error()));
        downloaded = std::move(*file);
        return {};
      },
      .take = [&](std::string_view piece) -> std::expected<void, ApiError> {
        if (auto written = write_all(downloaded.get(), piece); !written)
          return std::unexpected(write_failure(written.error()));
        return {};
      },
  };
  auto answer = co_await download(st, std::move(path), sink);
  if (!answer) co_return std::unexpected(answer.error());
  // Asked only after a complete download, so a failed one never shows a dialog.
  auto choice = co_await ask(suggested_save_name(std::move(name)));
  if (!choice) co_return std::unexpected(make_api_error(0, "the save dialog closed"));
  // Cancelling is a normal outcome and not an error; returning closes the unnamed file and thereby
  // discards the download.
  if (choice->kind == FolderChoice::Kind::cancelled) co_return false;
  if (choice->kind == FolderChoice::Kind::not_local || !choice->path.is_absolute())
    co_return std::unexpected(make_api_error(0, "can't save there"));
  // Put in the chosen file's place (beside its target, when it is a link) in one step: a failure or a
  // crash leaves whatever was there before.
  std::error_code unresolved;
  // Follows links and accepts a file that doesn't exist yet. If "a.pdf" links to "/data/b.pdf",
  // the temporary file is placed in "/data", next to what is really being replaced.
  auto place = std::filesystem::weakly_canonical(choice->path, unresolved);
  if (unresolved) place = choice->path;
  const auto temporary = place.parent_path() / temporary_name_for(place.filename().string());
  // copy_all starts from the beginning of the download and hands back 0 or an errno, which becomes
  // the sentence shown on failure.
  if (auto written = replace_file(place, temporary, [&](int fd) { return copy_all(downloaded.get(), fd); }, 0666); !written)
    co_return std::unexpected(write_failure(os_error_text(written.error())));
  co_return true;
}

asio::awaitable<std::expected<bool, ApiError>> portal_view(AppState& st, std::string path, std::string name,
                                                           Opener& opener, std::uint64_t size_limit) {
  // The cleaned name is tested because view_file_path cleans it the same way: the extension judged
  // here is the one the application will see.
  if (!viewable(safe_file_name(name))) co_return false;
  // Built before the download, which moves `path` away.
  auto origin = portal_url(server_url(st), path);
  std::string body;
  PortalBodySink sink = bounded_body(body, size_limit, too_large_to_open());
  auto answer = co_await download(st, std::move(path), sink);
  if (!answer) co_return std::unexpected(answer.error());
  // Checked before the copy is written, so a refused file never reaches the view folder.
  if (carries_macros(body)) co_return std::unexpected(make_api_error(415, std::string(macro_sentence)));
  auto file = view_file_path(st.cache_dir, name, body);
  if (!file) co_return std::unexpected(make_api_error(0, file.error()));
  // The download succeeded, so the address passed the same check.
  auto opened = open_in_default_app(*file, origin ? origin->href() : std::string(), opener);
  if (!opened) co_return std::unexpected(make_api_error(0, opened.error()));
  co_return true;
}

}  // namespace vorn
