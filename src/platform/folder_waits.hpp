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
#include <string>

namespace vorn {

// What a folder that did not answer in time (or whose mount is full of such waits) answers.
extern const std::string folder_not_answering;

// The count of left-behind waits on people's folders, per mount.
OutsidePlaces& folder_places();
// The mount `path` lies on, found without touching the path.
std::string folder_place(const std::filesystem::path& path);

template <class T>
using FolderJob = std::function<std::expected<T, std::string>()>;

// `job` on a worker of its own, waited for on this thread (which may block, such as the main
// thread for a moment) until `deadline`.
template <class T>
std::expected<T, std::string> in_folder_until(const std::filesystem::path& folder, OutsideDeadline deadline,
                                              FolderJob<T> job) {
  OutsideWork<std::expected<T, std::string>> work(folder_places(), folder_place(folder),
                                                  [job = std::move(job)](const OutsideTask&) { return job(); });
  auto done = work.wait_until(deadline);
  if (!done || !*done) return std::unexpected(folder_not_answering);
  return std::move(**done);
}

// The same, waited for on a coroutine (a timer, never a thread).
template <class T>
boost::asio::awaitable<std::expected<T, std::string>> in_folder(std::filesystem::path folder,
                                                                std::chrono::steady_clock::duration bound,
                                                                FolderJob<T> job) {
  // Named first: g++ 12 mishandles a converted temporary passed to a coroutine inside co_await.
  std::function<std::expected<T, std::string>(const OutsideTask&)> work = [job = std::move(job)](const OutsideTask&) {
    return job();
  };
  auto done = co_await await_outside<std::expected<T, std::string>>(
      folder_places(), folder_place(folder), std::chrono::steady_clock::now() + bound, std::move(work));
  if (!done || !*done) co_return std::unexpected(folder_not_answering);
  co_return std::move(**done);
}

}  // namespace vorn
