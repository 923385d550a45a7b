#include "bridges/files_waits.hpp"

#include "platform/folder_waits.hpp"
#include "platform/mounts.hpp"

#include <map>
#include <mutex>

namespace vorn {

struct FolderChecks {
  struct Running {
    OutsideWork<FolderStatus> work;
    std::uint64_t life = 0;
    std::chrono::steady_clock::time_point alive_at;  // when it last showed life, or started
  };
  std::mutex lock;
  // By the folder's stored path.
  std::map<std::string, Running> running;
  std::map<std::string, FolderState> answered;  // what each folder's last check that came back said
};

std::shared_ptr<FolderChecks> make_folder_checks() { return std::make_shared<FolderChecks>(); }

namespace {

OutsideDeadline after(std::chrono::milliseconds wait) { return std::chrono::steady_clock::now() + wait; }

OutsideWork<FolderStatus> folder_check(const OutsidePlaces& places, const MountTable& mounts,
                                       const std::shared_ptr<const FilesConfig>& config, const std::string& stored) {
  const std::string place = mount_of(mounts, stored);
  return OutsideWork<FolderStatus>(places, place, [config, stored, place](const OutsideTask& task) {
    return folder_status(*config, stored, [&] { return wait_where_it_leads(task, stored, place); });
  });
}

// A bound for the record's works: they wait their turn while the record keeps being written, and
// each waits for another process's lock only for record_wait from its own start.
OutsideBound record_bound(const FilesLimits& limits) { return {2 * limits.record_wait, limits.answer_most}; }


}  // namespace

std::string files_place(const std::filesystem::path& path) { return mount_of(path); }

bool wait_where_it_leads(const OutsideTask& task, const std::filesystem::path& stored, const std::string& place) {
  const CountedPath followed = follow_counted(task, stored);
  if (followed.full) return false;
  // A folder moved or replaced by a link is gone: its own open finds so, waiting where the walk came.
  if (!followed.real || followed.real->lexically_normal() != stored.lexically_normal()) return true;
  return task.move_to(place);
}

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
    for (auto entry = running.begin(); entry != running.end();) {
      if (!entry->second.work.ended()) {
        ++entry;
        continue;
      }
      // A check that came back after every poll had stopped waiting still tells how the folder is.
      if (auto done = entry->second.work.wait_until(std::chrono::steady_clock::now()); done && *done)
        files.checks->answered.insert_or_assign(entry->first, (*done)->state);
      entry = running.erase(entry);
    }
    for (const auto& folder : folders) {
      auto found = running.find(folder.path);
      if (found == running.end())
        found = running.emplace(folder.path, FolderChecks::Running{folder_check(files.places, *mounts, config, folder.path), 0,
                                                                   std::chrono::steady_clock::now()}).first;
      checks.push_back(found->second.work.share());
    }
  }
  std::vector<FolderRow> rows;
  // Each awaited value is a named local: g++ 12 destroys a temporary inside a co_await expression twice.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto done = co_await checks[i].wait(deadline);
    const bool came = done.has_value();
    // A mount full of hung work takes no more: its folder does not answer, whatever it was before.
    const bool refused = !came && done.error() == OutsideStop::place_full;
    FolderState state = checked_status(std::move(done)).state;
    std::lock_guard hold(files.checks->lock);
    auto& answered = files.checks->answered;
    if (came) {
      answered.insert_or_assign(folders[i].path, state);
    } else if (auto last = answered.find(folders[i].path); !refused && last != answered.end()) {
      // A slow folder is not taken for gone while its check shows life: it is as its last check
      // found it until the check went a whole stall without a sign of life.
      if (auto check = files.checks->running.find(folders[i].path); check != files.checks->running.end()) {
        const auto now = std::chrono::steady_clock::now();
        if (const auto life = check->second.work.life(); life != check->second.life) {
          check->second.life = life;
          check->second.alive_at = now;
        }
        if (now - check->second.alive_at < files.limits.stall_wait) state = last->second;
      }
    }
    rows.push_back(FolderRow{std::move(folders[i]), state});
  }
  co_return rows;
}

RecordWrite start_record(std::shared_ptr<FilesState> files, RecordEntry entry, std::optional<OutsideTask> still_wanted) {
  // The line waits in the record's queue from now on: the work before it in the lane may write it
  // along with its own, and then this one's work finds it answered.
  auto line = queue_record_line(files->record, std::move(entry));
  std::function<bool(const OutsideTask&)> job = [files, line, still_wanted](const OutsideTask& task) {
    // A caller that gave up while the lock was awaited answered failed: its line is not written.
    return write_record_line(files->record, line, after(files->limits.record_wait),
                             [&task, &still_wanted] { return (!still_wanted || still_wanted->commit()) && task.commit(); })
        .has_value();
  };
  OutsideWork<bool> work(files->record_places, "record", std::move(job));
  {
    // Another work may write the line only through this one's commit: once it is taken for the
    // write, its caller waits for the work's end as for its own write.
    std::lock_guard waiting(files->record.queue.lock);
    line->may_write = [task = work.task(), still_wanted] { return (!still_wanted || still_wanted->commit()) && task.commit(); };
  }
  return {std::move(work), std::move(line)};
}

boost::asio::awaitable<bool> record_written(std::shared_ptr<FilesState> files, RecordWrite write) {
  auto written = co_await write.work.wait(record_bound(files->limits));
  if (!written) {
    // Given up before any write took it: it stays out of every later one.
    std::lock_guard waiting(files->record.queue.lock);
    std::erase(files->record.queue.waiting, write.line);
  }
  co_return written && written->value_or(false);
}

boost::asio::awaitable<bool> record_within(std::shared_ptr<FilesState> files, RecordEntry entry) {
  auto write = start_record(files, std::move(entry));
  co_return co_await record_written(files, std::move(write));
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
