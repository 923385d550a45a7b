#include "bridges/files_waits.hpp"

#include "platform/mounts.hpp"

#include <map>
#include <mutex>

namespace vorn {

struct FolderChecks {
  std::mutex lock;
  std::map<std::string, OutsideWork<FolderStatus>> running;  // by the folder's stored path
};

std::shared_ptr<FolderChecks> make_folder_checks() { return std::make_shared<FolderChecks>(); }

namespace {

OutsideDeadline after(std::chrono::milliseconds wait) { return std::chrono::steady_clock::now() + wait; }

OutsideWork<FolderStatus> folder_check(const OutsidePlaces& places, const MountTable& mounts,
                                       const std::shared_ptr<const FilesConfig>& config, const std::string& stored) {
  return OutsideWork<FolderStatus>(places, mount_of(mounts, stored),
                                   [config, stored](const OutsideTask&) { return folder_status(*config, stored); });
}

// A bound for the record's works: they wait their turn while the record keeps being written, and
// each waits for another process's lock only for record_wait from its own start.
OutsideBound record_bound(const FilesLimits& limits) { return {2 * limits.record_wait, limits.answer_most}; }


}  // namespace

std::string files_place(const std::filesystem::path& path) { return mount_of(path); }

OutsideBound files_answer_bound(const FilesLimits& limits) { return {limits.stall_wait, limits.answer_most}; }

std::vector<OutsideWork<FolderStatus>> start_folder_checks(const OutsidePlaces& places,
                                                           const std::shared_ptr<const FilesConfig>& config,
                                                           const std::vector<Folder>& folders) {
  const auto mounts = current_mounts();
  std::vector<OutsideWork<FolderStatus>> checks;
  checks.reserve(folders.size());
  for (const auto& folder : folders) checks.push_back(folder_check(places, *mounts, config, folder.path));
  return checks;
}

FolderStatus checked_status(std::expected<std::optional<FolderStatus>, OutsideStop> done) {
  if (!done) return {FolderState::not_answering, std::nullopt};
  return done->value_or(FolderStatus{});
}

boost::asio::awaitable<std::vector<FolderRow>> folder_rows_within(FilesState& files, std::shared_ptr<const FilesConfig> config,
                                                                  std::vector<Folder> folders) {
  const auto deadline = after(files.limits.status_wait);
  const auto mounts = current_mounts();
  std::vector<OutsideWork<FolderStatus>> checks;
  {
    // A folder's check still under way serves this status too: polls that come faster than a
    // slow or hung folder answers add no work there.
    std::lock_guard hold(files.checks->lock);
    auto& running = files.checks->running;
    std::erase_if(running, [](const auto& entry) { return entry.second.ended(); });
    for (const auto& folder : folders) {
      auto found = running.find(folder.path);
      if (found == running.end()) found = running.emplace(folder.path, folder_check(files.places, *mounts, config, folder.path)).first;
      checks.push_back(found->second.share());
    }
  }
  std::vector<FolderRow> rows;
  // Each awaited value is a named local: g++ 12 destroys a temporary inside a co_await expression twice.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto done = co_await checks[i].wait(deadline);
    rows.push_back(FolderRow{std::move(folders[i]), checked_status(std::move(done)).state});
  }
  co_return rows;
}

boost::asio::awaitable<bool> record_within(std::shared_ptr<FilesState> files, RecordEntry entry) {
  std::function<bool(const OutsideTask&)> job = [files, entry = std::move(entry)](const OutsideTask&) {
    return append_record(files->record, entry, after(files->limits.record_wait)).has_value();
  };
  auto written = co_await await_outside<bool>(files->record_places, "record", record_bound(files->limits), std::move(job));
  co_return written && written->value_or(false);
}

boost::asio::awaitable<std::vector<RecordEntry>> read_record_within(std::shared_ptr<FilesState> files) {
  std::function<std::vector<RecordEntry>(const OutsideTask&)> job = [files](const OutsideTask&) {
    return read_record(files->record, after(files->limits.record_wait));
  };
  auto entries = co_await await_outside<std::vector<RecordEntry>>(files->record_places, "record", record_bound(files->limits),
                                                                  std::move(job));
  if (!entries || !*entries) co_return std::vector<RecordEntry>{};
  co_return std::move(**entries);
}

}  // namespace vorn
