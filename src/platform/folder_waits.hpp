#pragma once
// Waits on a person's folder outside Files: a chosen working folder, a repository, a site to
// publish. The folder may lie on a mount that hangs in open, stat, readdir or read, so the work
// runs on a worker of its own, its caller waits only until a deadline, and a worker left behind
// counts against the folder's mount in one count for the whole process: a hung mount fills its
// own count and leaves every other folder alone.
#include "core/outside_work.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vorn {

// What a folder that did not answer in time (or whose mount is full of such waits) answers.
extern const std::string folder_not_answering;
// What a change that had begun (`OutsideTask::commit`) and did not end by the bound's most answers:
// it may still land, so it is not said to be undone.
extern const std::string folder_stopped_midway;

// How long a command the interface waits on a person's folder while the folder keeps answering:
// a slow disk or share answers each call within a few seconds, and is waited for; one that gave
// no answer for the stall is taken for gone.
inline constexpr OutsideBound folder_answer_bound{std::chrono::seconds(10), std::chrono::minutes(2)};

// The works on people's folders, per mount.
OutsidePlaces& folder_places();
// The mount `path` lies on, found without touching the path.
std::string folder_place(const std::filesystem::path& path);

// `path` with every link resolved, as `std::filesystem::canonical` gives it, found by the job
// itself one component at a time. The job starts counted on the mount of `path` as written; once
// a link leads elsewhere, before each component is touched, the job's wait moves to the mount that
// component lies on (a link to a mount that hangs counts against that mount, not the link's).
// Nothing when a component is missing, cannot be read, or lies on a mount full of hung work.
std::optional<std::filesystem::path> canonical_counted(const OutsideTask& task, const std::filesystem::path& path);

// The same walk, telling a mount full of hung work (`full`: the job's wait stayed where it was)
// from a component that is missing or cannot be read (nothing in `real`, the wait moved as far
// as the walk came). A job that opens the path itself afterwards first walks it so: it then
// waits where the path leads, and its own open reports what is missing.
struct CountedPath {
  std::optional<std::filesystem::path> real;
  bool full = false;
};
CountedPath follow_counted(const OutsideTask& task, const std::filesystem::path& path);

template <class T>
using FolderJob = std::function<std::expected<T, std::string>()>;

// The answer of a waited-for job, or the sentence for why none came.
template <class T>
std::expected<T, std::string> folder_answer(std::expected<std::optional<std::expected<T, std::string>>, OutsideStop> done) {
  if (!done) return std::unexpected(done.error() == OutsideStop::unfinished ? folder_stopped_midway : folder_not_answering);
  if (!*done) return std::unexpected(folder_not_answering);
  return std::move(**done);
}

// A job that looks whether its caller still waits (`OutsideTask::given_up`) before a step that
// must not happen once the caller was told the folder did not answer, such as a write.
template <class T>
using WatchedFolderJob = std::function<std::expected<T, std::string>(const OutsideTask&)>;

// `job` on a worker of its own, waited for on this thread (which may block, such as the main
// thread for a moment) until `deadline`.
template <class T>
std::expected<T, std::string> in_folder_until(const std::filesystem::path& folder, OutsideDeadline deadline,
                                              WatchedFolderJob<T> job) {
  OutsideWork<std::expected<T, std::string>> work(folder_places(), folder_place(folder), std::move(job));
  return folder_answer<T>(work.wait_until(deadline));
}

template <class T>
std::expected<T, std::string> in_folder_until(const std::filesystem::path& folder, OutsideDeadline deadline,
                                              FolderJob<T> job) {
  return in_folder_until<T>(folder, deadline,
                            WatchedFolderJob<T>([job = std::move(job)](const OutsideTask&) { return job(); }));
}

// The same, waited for on this thread while the folder keeps answering.
template <class T>
std::expected<T, std::string> in_folder_within(const std::filesystem::path& place, OutsideBound bound, FolderJob<T> job) {
  OutsideWork<std::expected<T, std::string>> work(folder_places(), folder_place(place),
                                                  [job = std::move(job)](const OutsideTask&) { return job(); });
  return folder_answer<T>(work.wait_within(bound));
}

// The same, waited for on a coroutine (a timer, never a thread).
template <class T>
boost::asio::awaitable<std::expected<T, std::string>> in_folder(std::filesystem::path folder,
                                                                std::chrono::steady_clock::duration bound,
                                                                WatchedFolderJob<T> job) {
  auto done = co_await await_outside<std::expected<T, std::string>>(
      folder_places(), folder_place(folder), std::chrono::steady_clock::now() + bound, std::move(job));
  co_return folder_answer<T>(std::move(done));
}

template <class T>
boost::asio::awaitable<std::expected<T, std::string>> in_folder(std::filesystem::path folder,
                                                                std::chrono::steady_clock::duration bound,
                                                                FolderJob<T> job) {
  WatchedFolderJob<T> watched = [job = std::move(job)](const OutsideTask&) { return job(); };
  co_return co_await in_folder<T>(std::move(folder), bound, std::move(watched));
}

// The same, waited for while the folder keeps answering. `place` is the path the job touches (a
// file below the chosen folder may lie on another mount than the folder).
template <class T>
boost::asio::awaitable<std::expected<T, std::string>> in_folder(std::filesystem::path place, OutsideBound bound,
                                                                WatchedFolderJob<T> job) {
  auto done = co_await await_outside<std::expected<T, std::string>>(folder_places(), folder_place(place), bound, std::move(job));
  co_return folder_answer<T>(std::move(done));
}

template <class T>
boost::asio::awaitable<std::expected<T, std::string>> in_folder(std::filesystem::path place, OutsideBound bound,
                                                                FolderJob<T> job) {
  WatchedFolderJob<T> watched = [job = std::move(job)](const OutsideTask&) { return job(); };
  co_return co_await in_folder<T>(std::move(place), bound, std::move(watched));
}

// The same for a job that opens `touched`, a path below the chosen folder, following the links on
// its way: before the job touches it, its wait goes one component at a time onto the mount the
// path leads to, so a link inside the folder to a mount that hangs counts against that mount.
template <class T>
boost::asio::awaitable<std::expected<T, std::string>> in_folder_where_it_leads(std::filesystem::path touched, OutsideBound bound,
                                                                               WatchedFolderJob<T> job) {
  WatchedFolderJob<T> led = [touched, job = std::move(job)](const OutsideTask& task) -> std::expected<T, std::string> {
    if (follow_counted(task, touched).full) return std::unexpected(folder_not_answering);
    return job(task);
  };
  co_return co_await in_folder<T>(std::move(touched), bound, std::move(led));
}

}  // namespace vorn
