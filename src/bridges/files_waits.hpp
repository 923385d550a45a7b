#pragma once
// Files' waits on the outside world. Every check, listing and read of a chosen folder runs on a
// worker of FilesState's places, counted against the mount it waits on, and every use of the
// record on one of its own places: a chosen folder on a mount whose server is gone, or a record
// lock another process holds, costs an answer its bound and holds no shared thread.
#include "bridges/files_rules.hpp"
#include "bridges/files_state.hpp"
#include "core/outside_work.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// The mount `path` lies on: the place its waits count against.
std::string files_place(const std::filesystem::path& path);
// Moves a work on the chosen folder stored as `stored` to where it waits: the stored path is
// followed one component at a time (a link on its way may lead onto another mount), and when it
// is the folder's real path, on to `place`, the mount of the path below it as written. False when
// a mount on the way is full of hung work.
bool wait_where_it_leads(const OutsideTask& task, const std::filesystem::path& stored, const std::string& place);
// How long an answer that reads a chosen folder is waited for: while the folder keeps answering.
OutsideBound files_answer_bound(const FilesLimits& limits);

// Each folder's check, started side by side on workers of their own.
std::vector<OutsideWork<FolderStatus>> start_folder_checks(const OutsidePlaces& places,
                                                           const std::shared_ptr<const FilesConfig>& config,
                                                           const std::vector<Folder>& folders);
// What a check answered; not_answering when it did not answer in time or its mount was full.
FolderStatus checked_status(std::expected<std::optional<FolderStatus>, OutsideStop> done);

// Every folder's row; a folder whose check has not answered within status_wait is not_answering.
// A check still under way from an earlier status is waited for again rather than started twice.
boost::asio::awaitable<std::vector<FolderRow>> folder_rows_within(FilesState& files,
                                                                  std::shared_ptr<const FilesConfig> config,
                                                                  std::vector<Folder> folders);

// A record line on its way, written on a thread of the record's own in its turn.
struct RecordWrite {
  OutsideWork<bool> work;
  std::shared_ptr<RecordLine> line;
};
// Starts writing the line. `still_wanted`, when given, is asked with the write's own caller right
// before the write: a work that did the operation starts its line as it ends, and the line is then
// written only while that work's caller waits too.
RecordWrite start_record(std::shared_ptr<FilesState> files, RecordEntry entry, std::optional<OutsideTask> still_wanted = {});
// Waits for the line started; false when another process held the record's lock for
// record_wait, or the record's folder stopped answering.
boost::asio::awaitable<bool> record_written(std::shared_ptr<FilesState> files, RecordWrite write);
// Both of the above: the line written in its turn.
boost::asio::awaitable<bool> record_within(std::shared_ptr<FilesState> files, RecordEntry entry);
// The record's newest entries; none when it could not be read (as above).
boost::asio::awaitable<std::vector<RecordEntry>> read_record_within(std::shared_ptr<FilesState> files);

}  // namespace vorn
