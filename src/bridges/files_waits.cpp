#include "bridges/files_waits.hpp"

#include "platform/mounts.hpp"

namespace vorn {
namespace {

OutsideDeadline after(std::chrono::milliseconds wait) { return std::chrono::steady_clock::now() + wait; }

}  // namespace

std::string files_place(const std::filesystem::path& path) { return mount_of(read_mounts(), path); }

std::vector<OutsideWork<FolderStatus>> start_folder_checks(const OutsidePlaces& places,
                                                           const std::shared_ptr<const FilesConfig>& config,
                                                           const std::vector<Folder>& folders) {
  const MountTable mounts = read_mounts();
  std::vector<OutsideWork<FolderStatus>> checks;
  checks.reserve(folders.size());
  for (const auto& folder : folders)
    checks.emplace_back(places, mount_of(mounts, folder.path),
                        [config, stored = folder.path](const OutsideTask&) { return folder_status(*config, stored); });
  return checks;
}

FolderStatus checked_status(std::expected<std::optional<FolderStatus>, OutsideStop> done) {
  if (!done) return {FolderState::not_answering, std::nullopt};
  return done->value_or(FolderStatus{});
}

boost::asio::awaitable<std::vector<FolderRow>> folder_rows_within(FilesState& files, std::shared_ptr<const FilesConfig> config,
                                                                  std::vector<Folder> folders) {
  const auto deadline = after(files.limits.status_wait);
  auto checks = start_folder_checks(files.places, config, folders);
  std::vector<FolderRow> rows;
  // Each awaited value is a named local: g++ 12 destroys a temporary inside a co_await expression twice.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto done = co_await checks[i].wait(deadline);
    rows.push_back(FolderRow{std::move(folders[i]), checked_status(std::move(done)).state});
  }
  co_return rows;
}

boost::asio::awaitable<bool> record_within(std::shared_ptr<FilesState> files, RecordEntry entry) {
  // The work gives up on the locks by itself at `deadline`; the caller waits twice that for an
  // open of the record that hangs (a data folder on a mount gone away).
  const auto deadline = after(files->limits.record_wait);
  std::function<bool(const OutsideTask&)> job = [files, entry = std::move(entry), deadline](const OutsideTask&) {
    return append_record(files->record, entry, deadline).has_value();
  };
  const std::string place = files_place(files->record.path);
  auto written = co_await await_outside<bool>(files->places, place, after(2 * files->limits.record_wait), std::move(job));
  co_return written && written->value_or(false);
}

boost::asio::awaitable<std::vector<RecordEntry>> read_record_within(std::shared_ptr<FilesState> files) {
  const auto deadline = after(files->limits.record_wait);
  std::function<std::vector<RecordEntry>(const OutsideTask&)> job = [files, deadline](const OutsideTask&) {
    return read_record(files->record, deadline);
  };
  const std::string place = files_place(files->record.path);
  auto entries = co_await await_outside<std::vector<RecordEntry>>(files->places, place, after(2 * files->limits.record_wait), std::move(job));
  if (!entries || !*entries) co_return std::vector<RecordEntry>{};
  co_return std::move(**entries);
}

}  // namespace vorn
