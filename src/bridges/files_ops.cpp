#include "bridges/files_ops.hpp"

#include "account/stores.hpp"
#include "bridges/files_rules.hpp"
#include "bridges/files_search.hpp"
#include "bridges/files_waits.hpp"
#include "core/encoding.hpp"
#include "core/ids.hpp"
#include "core/read_so_far.hpp"
#include "core/utf8.hpp"
#include "ground/app_state.hpp"
#include "ground/paths.hpp"

#include <cerrno>
#include <functional>
#include <variant>

#include <unistd.h>

namespace vorn {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view op_names[] = {"files.status", "files.search", "files.info", "files.read", "files.fetch"};
constexpr std::string_view op_labels[] = {"status", "search", "info", "read", "fetch"};

std::optional<std::string> text_field(const Json& request, const char* key) {
  if (!request.is_object()) return std::nullopt;
  auto it = request.find(key);
  return it == request.end() ? std::nullopt : json_text(*it);
}

Json field_or_null(const Json& request, const char* key) {
  if (!request.is_object()) return nullptr;
  auto it = request.find(key);
  return it == request.end() ? Json(nullptr) : *it;
}

bool version_supported(const Json& request) {
  if (!request.is_object()) return true;
  auto v = request.find("v");
  return v == request.end() || (v->is_number_integer() && v->get<std::int64_t>() == 1);
}

Json limits_json(const FilesLimits& limits) {
  Json out = Json::object();
  out["folders"] = limits.folders;
  out["results"] = limits.results;
  out["results_default"] = limits.results_default;
  out["read_bytes"] = limits.read_bytes;
  out["fetch_bytes"] = limits.fetch_bytes;
  out["per_minute"] = limits.per_minute;
  out["fetches_per_minute"] = limits.fetches_per_minute;
  return out;
}

Json status_answer(const FilesState& files, bool on, const std::vector<FolderRow>& rows) {
  Json folders = Json::array();
  for (const auto& row : rows) {
    Json entry = Json::object();
    entry["id"] = row.folder.id;
    entry["name"] = row.folder.name;
    entry["state"] = std::string(folder_state_name(row.state));
    folders.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["on"] = on;
  answer["v"] = 1;
  answer["caps"] = Json::array();
  for (auto name : op_names) answer["caps"].push_back(std::string(name));
  answer["folders"] = std::move(folders);
  answer["limits"] = limits_json(files.limits);
  return answer;
}

bool same_config(const FilesConfig& a, const FilesConfig& b) {
  auto same_home = (!a.home && !b.home) || (a.home && b.home && *a.home == *b.home);
  if (a.assistant != b.assistant || !same_home || a.own_folders != b.own_folders || a.folders.size() != b.folders.size())
    return false;
  for (std::size_t i = 0; i < a.folders.size(); ++i) {
    const auto &x = a.folders[i], &y = b.folders[i];
    if (x.id != y.id || fs::path(x.path) != fs::path(y.path) || x.name != y.name) return false;
  }
  return true;
}

FilesCode read_error_code(int error) { return error == EPERM ? FilesCode::permission : FilesCode::failed; }

std::string display_name(const std::string& rel) {
  auto slash = rel.rfind('/');
  std::string name = slash == rel.npos ? rel : rel.substr(slash + 1);
  return is_valid_utf8(name) ? name : std::string();
}

// The answer of a read of `bytes` at `offset` of a file of `size` (`bytes` holds up to 4 more than
// a read gives, to tell whether more follows). `cut_short`: the bytes stopped coming before the
// read was done, so more follows whatever they hold.
std::expected<JobAnswer, FilesCode> text_answer(const std::string& rel, std::uint64_t size, std::uint64_t offset,
                                                std::string bytes, bool cut_short, const FilesLimits& limits) {
  const bool more = cut_short || offset + bytes.size() < size || bytes.size() > limits.read_bytes;
  if (bytes.size() > limits.read_bytes) bytes.resize(static_cast<std::size_t>(limits.read_bytes));
  const bool read_any = !bytes.empty();

  // A read that starts inside a character starts at the next one.
  std::size_t skipped = 0;
  if (offset > 0)
    while (skipped < 3 && skipped < bytes.size() && (static_cast<unsigned char>(bytes[skipped]) & 0xC0) == 0x80) ++skipped;
  std::string_view rest = std::string_view(bytes).substr(skipped);
  auto prefix = utf8_valid_prefix(rest);
  if (prefix.valid < rest.size()) {
    // A character cut by the end of this piece is left for the next read; anything else is not text.
    if (!prefix.cut_at_end || !more || rest.size() - prefix.valid > 3) return std::unexpected(FilesCode::not_text);
  }
  std::string text(rest.substr(0, prefix.valid));
  if (text.find('\0') != text.npos || (text.empty() && read_any)) return std::unexpected(FilesCode::not_text);

  const std::uint64_t start = offset + skipped;
  const std::uint64_t next = start + text.size();
  Json answer = Json::object();
  answer["ok"] = true;
  answer["name"] = display_name(rel);
  answer["text"] = text;
  answer["size"] = size;
  answer["offset"] = start;
  answer["next"] = next < size ? Json(next) : Json(nullptr);
  return JobAnswer{std::move(answer), text.size(), {}};
}

std::expected<JobAnswer, FilesCode> read_text(OpenedFile& file, const Json& offset_field, const FilesLimits& limits,
                                              ReadSoFar* so_far, const std::function<bool()>& abandoned) {
  std::uint64_t offset = 0;
  if (!offset_field.is_null()) {
    auto given = json_whole(offset_field);
    if (!given) return std::unexpected(FilesCode::bad_request);
    offset = *given;
  }
  if (!file.status.is_regular()) return std::unexpected(FilesCode::not_a_file);
  const std::uint64_t size = file.status.size;
  if (offset > size) return std::unexpected(FilesCode::bad_request);
  // A descriptor just opened stands at the start already.
  if (offset > 0 && ::lseek(file.fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(FilesCode::failed);
  if (so_far) so_far->begin(file.rel, size, offset);
  auto bytes = read_up_to(file.fd.get(), limits.read_bytes + 4, std::min(size, limits.read_bytes) + 4, so_far, abandoned);
  if (!bytes) return std::unexpected(read_error_code(bytes.error()));
  return text_answer(file.rel, size, offset, std::move(*bytes), false, limits);
}

// What a read whose disk stopped answering gave before it stopped: the text that came, with
// `next` where the rest starts, or nothing when no whole character came.
std::optional<JobAnswer> text_so_far(const ReadSoFar& so_far, const FilesLimits& limits) {
  auto got = so_far.taken();
  if (got.bytes.empty()) return std::nullopt;
  auto answer = text_answer(got.name, got.size, got.offset, std::move(got.bytes), true, limits);
  if (!answer || answer->count == 0) return std::nullopt;
  return std::move(*answer);
}

std::expected<JobAnswer, FilesCode> fetch_bytes(OpenedFile& file, const FilesLimits& limits, const std::function<bool()>& abandoned) {
  if (!file.status.is_regular()) return std::unexpected(FilesCode::not_a_file);
  if (file.status.size > limits.fetch_bytes) return std::unexpected(FilesCode::too_large);
  auto bytes = read_up_to(file.fd.get(), limits.fetch_bytes + 1, file.status.size, nullptr, abandoned);
  if (!bytes) return std::unexpected(read_error_code(bytes.error()));
  if (bytes->size() > limits.fetch_bytes) return std::unexpected(FilesCode::too_large);  // it grew meanwhile
  Json answer = Json::object();
  answer["ok"] = true;
  answer["name"] = display_name(file.rel);
  answer["bytes"] = bytes->size();
  answer["sha256"] = sha256_hex(*bytes);
  answer["modified"] = file.status.modified;
  const std::uint64_t count = bytes->size();
  return JobAnswer{std::move(answer), count, std::move(*bytes)};
}

struct Current {
  std::shared_ptr<const FilesConfig> config;
  std::uint64_t generation = 0;
};

std::optional<Current> current_config(FilesState& files, const std::string& assistant) {
  if (files.service_off.load()) return std::nullopt;
  std::lock_guard hold(files.config_lock);
  if (!files.config->assistant || *files.config->assistant != assistant) return std::nullopt;
  return Current{files.config, files.generation};
}

bool still_current(const FilesState& files, std::uint64_t generation) {
  return files.generation_now.load() == generation && !files.service_off.load();
}

using JobResult = std::expected<JobAnswer, FilesCode>;

// Where a request's wait lies: the mount of the path it names inside its chosen folder (a
// chosen folder may hold other mounts, and a name may be spelled in the other Unicode form than
// the mount point it leads into), or of the chosen folder alone. No link below the chosen folder
// is ever followed, so the path below it is judged as written; the folder's stored path is
// followed by the job itself (`wait_where_folder_leads`).
std::string request_place(const FilesConfig& config, const std::optional<std::string>& folder_id, const std::optional<std::string>& path) {
  auto folder = std::ranges::find_if(config.folders, [&](const Folder& f) { return folder_id && f.id == *folder_id; });
  if (folder == config.folders.end()) return files_place("/");
  return files_place(path && !path->empty() && path->front() != '/' ? fs::path(folder->path) / *path : fs::path(folder->path));
}

// The chosen folder's stored path, followed one component at a time before the job opens it as
// it leads (when it does not open without following a link): a link on its way may lead onto
// another mount, whose hang then counts there. False when a mount on the way is full of hung work.
bool wait_where_folder_leads(const OutsideTask& task, const FilesConfig& config, const std::optional<std::string>& folder_id,
                             const std::string& place) {
  auto folder = std::ranges::find_if(config.folders, [&](const Folder& f) { return folder_id && f.id == *folder_id; });
  if (folder == config.folders.end()) return true;
  return wait_where_it_leads(task, folder->path, place);
}

}  // namespace

std::optional<FilesOp> files_op_named(std::string_view op) {
  for (std::size_t i = 0; i < std::size(op_names); ++i)
    if (op_names[i] == op) return static_cast<FilesOp>(i);
  return std::nullopt;
}

bool files_rate_allow(RateWindow& window, std::uint32_t limit) {
  std::lock_guard hold(window.lock);
  const auto now = std::chrono::steady_clock::now();
  while (!window.instants.empty() && window.instants.front() <= now - std::chrono::seconds(60)) window.instants.pop_front();
  if (window.instants.size() >= limit) return false;
  window.instants.push_back(now);
  return true;
}

std::expected<JobAnswer, FilesCode> files_read_job(const FilesConfig& config, const std::optional<std::string>& folder,
                                                   const std::optional<std::string>& path, const Json& offset, FilesOp op,
                                                   const FilesLimits& limits, ReadSoFar* so_far,
                                                   const std::function<bool()>& abandoned,
                                                   const std::function<bool()>& before_following) {
  auto opened = open_in_folder(config, folder, path, before_following);
  if (!opened) return std::unexpected(opened.error());
  if (op == FilesOp::read) return read_text(*opened, offset, limits, so_far, abandoned);
  if (op == FilesOp::fetch) return fetch_bytes(*opened, limits, abandoned);
  const auto& status = opened->status;
  if (!status.is_folder() && !status.is_regular()) return std::unexpected(FilesCode::not_a_file);
  Json answer = Json::object();
  answer["ok"] = true;
  answer["name"] = display_name(opened->rel);
  answer["dir"] = status.is_folder();
  answer["size"] = status.is_regular() ? status.size : 0;
  answer["modified"] = status.modified;
  answer["created"] = status.created ? Json(*status.created) : Json(nullptr);
  return JobAnswer{std::move(answer), std::nullopt, {}};
}

asio::awaitable<void> handle_files_request(FilesOp op, const Json& request, const std::string& assistant,
                                           std::shared_ptr<FilesState> files, FilesReplySink& sink) {
  if (!version_supported(request)) {
    co_await sink.send_answer(files_error_answer(FilesCode::unsupported));
    co_return;
  }
  if (!files) {
    co_await sink.send_answer(files_error_answer(FilesCode::files_off));
    co_return;
  }
  const auto current = current_config(*files, assistant);
  if (op == FilesOp::status) {
    std::vector<FolderRow> rows;
    if (current) {
      auto checked = co_await folder_rows_within(*files, current->config, current->config->folders);
      rows = std::move(checked);
    }
    co_await sink.send_answer(status_answer(*files, current.has_value(), rows));
    co_return;
  }

  const std::string label(op_labels[static_cast<std::size_t>(op)]);
  const std::string what = text_field(request, op == FilesOp::search ? "query" : "path").value_or("");
  auto refuse = [&](FilesCode code) -> asio::awaitable<void> {
    // A refusal goes out even when its line cannot be written.
    auto entry = new_record_entry(assistant, label, what, std::string(files_code_name(code)), std::nullopt);
    (void)co_await record_within(files, std::move(entry));
    co_await sink.send_answer(files_error_answer(code));
  };

  if (!current) {
    co_await sink.send_answer(files_error_answer(FilesCode::files_off));
    co_return;
  }
  const auto config = current->config;
  const FilesLimits limits = files->limits;
  if (config->folders.empty()) co_return co_await refuse(FilesCode::no_folders);
  if (!files_rate_allow(files->operations, limits.per_minute) ||
      (op == FilesOp::fetch && !files_rate_allow(files->fetches, limits.fetches_per_minute)))
    co_return co_await refuse(FilesCode::too_many);

  // The job may be left behind at its deadline: it holds its own copies of all it uses.
  std::function<JobResult(const OutsideTask&)> job;
  std::string place;
  // A read keeps what came before its disk stopped answering, to give it still.
  std::shared_ptr<ReadSoFar> so_far;
  // The record line the job started once done.
  auto line = std::make_shared<std::optional<RecordWrite>>();
  // Reads are waited for while the folder keeps answering; the search bounds its own waits.
  std::variant<OutsideDeadline, OutsideBound> bound = files_answer_bound(limits);
  if (op == FilesOp::search) {
    auto args = parse_search_args(request, config->folders, limits.results, limits.results_default);
    if (!args) co_return co_await refuse(FilesCode::bad_request);
    place = "search";
    bound = std::chrono::steady_clock::now() + search_bound(limits);
    job = [args = std::move(*args), limits, config, index = files->index, places = files->places](const OutsideTask&) -> JobResult {
      auto answer = files_search_job(args, limits, *config, index ? *index : IndexRunner(no_index_search), places);
      if (!answer) return std::unexpected(answer.error());
      const std::uint64_t count = answer->at("results").size();
      return JobAnswer{std::move(*answer), count, {}};
    };
  } else {
    auto folder = text_field(request, "folder");
    auto path = text_field(request, "path");
    place = request_place(*config, folder, path);
    if (op == FilesOp::read) so_far = std::make_shared<ReadSoFar>();
    job = [config, folder, path, offset = op == FilesOp::read ? field_or_null(request, "offset") : Json(nullptr), op,
           limits, so_far, place, files, assistant, label, what, line](const OutsideTask& task) -> JobResult {
      auto done = files_read_job(*config, folder, path, offset, op, limits, so_far.get(), [&task] { return task.given_up(); },
                                 [&] { return wait_where_folder_leads(task, *config, folder, place); });
      // A done operation's line goes to the record's lane as its work ends, not once its caller
      // was woken to send it there: one thread crossing less for each answer.
      if (done) line->emplace(start_record(files, new_record_entry(assistant, label, what, "ok", done->count), task));
      return done;
    };
  }
  // A search only waits on works of its own, each bounded and counted where it waits: searches
  // are counted apart from the folders' works, so that they never wait for a turn behind those.
  static const OutsidePlaces searches{32};
  OutsideWork<JobResult> work(op == FilesOp::search ? searches : files->places, place, std::move(job));
  std::expected<std::optional<JobResult>, OutsideStop> result = std::unexpected(OutsideStop::late);
  if (const auto* slow_ok = std::get_if<OutsideBound>(&bound)) {
    auto done = co_await work.wait(*slow_ok);
    result = std::move(done);
  } else {
    auto done = co_await work.wait(std::get<OutsideDeadline>(bound));
    result = std::move(done);
  }
  // Only a job that ended has started its line; one left behind may still be running.
  const bool job_ended = result.has_value();
  if (!result && result.error() == OutsideStop::late && so_far)
    if (auto given = text_so_far(*so_far, limits)) result = std::optional<JobResult>(std::move(*given));
  if (!result || !*result) co_return co_await refuse(FilesCode::failed);
  if (!**result) co_return co_await refuse((**result).error());

  JobAnswer& done = ***result;
  // An operation that cannot be recorded is not carried out. What a read gave before its disk
  // stopped answering has no line on its way yet.
  auto write = job_ended && *line ? std::move(**line) : start_record(files, new_record_entry(assistant, label, what, "ok", done.count));
  if (!co_await record_written(files, std::move(write))) {
    co_await sink.send_answer(files_error_answer(FilesCode::failed));
    co_return;
  }
  if (!still_current(*files, current->generation)) {
    co_await sink.send_answer(files_error_answer(FilesCode::files_off));
    co_return;
  }
  if (!co_await sink.send_answer(done.answer)) co_return;
  std::string_view bytes = done.bytes;
  while (!bytes.empty()) {
    // A change of the folders or a switch-off stops the bytes at once.
    if (!still_current(*files, current->generation)) co_return;
    auto piece = bytes.substr(0, files_data_frame);
    if (!co_await sink.send_data(piece)) co_return;
    bytes.remove_prefix(piece.size());
  }
}

void set_files_service_switch(FilesState& files, bool on) {
  if (on) {
    files.service_off.store(false);
    return;
  }
  std::lock_guard hold(files.config_lock);
  files.service_off.store(true);
  files.generation_now.store(++files.generation);
}

FilesConfig files_config_here(std::optional<std::string> assistant, std::vector<Folder> folders) {
  return {std::move(assistant), std::move(folders), home_folder(), own_folders()};
}

void publish_files_config(FilesState& files, FilesConfig config) {
  config.resolved = make_resolved_places();
  std::lock_guard hold(files.config_lock);
  if (same_config(*files.config, config)) return;
  files.config = std::make_shared<const FilesConfig>(std::move(config));
  files.generation_now.store(++files.generation);
}

std::optional<std::string> files_assistant(const Settings& settings, bool allowed) {
  if (!allowed || settings.demo || !settings.mac_files_assistant || !is_safe_id(*settings.mac_files_assistant)) {
    return std::nullopt;
  }
  return settings.mac_files_assistant;
}

boost::asio::awaitable<void> sync_files_config(AppState& st) {
  const Settings settings = settings_snapshot(st);
  const std::string server = server_url(st);
  const bool signed_in = co_await signed_in_at(st.token_store.get(), server);
  publish_files_config(*st.files, files_config_here(files_assistant(settings, signed_in), settings.mac_files_folders));
}

}  // namespace vorn
