#pragma once
// The access record: one JSON line per Files request of the assistant, kept in a private file in
// the data folder so the person can see what was searched, looked at, read or fetched.
#include "core/json.hpp"
#include "core/outside_work.hpp"

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct RecordEntry {
  std::uint64_t at = 0;  // seconds since 1970
  std::string assistant;
  std::string op;    // search, info, read or fetch
  std::string what;  // the query or the path as sent
  std::string outcome;  // "ok" or a failure code
  std::optional<std::uint64_t> n;
  bool operator==(const RecordEntry&) const = default;
};

// A line on its way into the record. Lines wait in the record's queue, and whoever writes first
// writes every line waiting whose caller can be asked, each with its own outcome: lines that come
// together cost one open, lock and write.
struct RecordLine {
  enum class State : std::uint8_t { waiting, taken, answered };
  RecordEntry entry;
  // Asked right before the write by whoever writes the line: false when its caller gave up (it is
  // then not written). Empty while its caller cannot be asked yet: the line waits for its own turn.
  std::function<bool()> may_write;
  State state = State::waiting;
  std::expected<void, int> outcome;
};

struct RecordQueue {
  std::mutex lock;
  std::condition_variable answered;  // a line taken by another caller's write was answered
  std::vector<std::shared_ptr<RecordLine>> waiting;  // oldest first
};

struct AccessRecord {
  std::filesystem::path path;
  // Held for a whole append (trim included) and a whole read; waited for only until the deadline
  // of the one waiting, since a holder may be stuck on a hung data folder.
  std::timed_mutex lock;
  // The record's non-blank lines as this process last left them, so that an append counts the
  // file once instead of reading it back every time; counted again when the file is another one or
  // its size is not the one left (another process wrote to it). Guarded by `lock`.
  struct Counted {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::size_t lines = 0;
  };
  std::optional<Counted> counted;
  RecordQueue queue;
};

RecordEntry new_record_entry(std::string assistant, std::string op, std::string what, std::string outcome,
                             std::optional<std::uint64_t> n);
// {at, assistant, op, what, outcome, n}
Json write_record_entry(const RecordEntry& entry);
// Appends one whole line or nothing (the file 0600, never written through a link or into a file
// with a second name, its folder created when missing, other writers of the file locked out
// meanwhile) and cuts the file back to its newest 1,000 lines once it passes 2,000. The locks are
// waited for until `deadline` only (EWOULDBLOCK then). `may_write`, when given, is asked once they
// are held, right before the write: false leaves the record as it was (ECANCELED). The error is the
// system's error number.
std::expected<void, int> append_record(AccessRecord& record, RecordEntry entry, OutsideDeadline deadline,
                                       const std::function<bool()>& may_write = {});
// Puts a line in the record's queue, where the next write may take it once its `may_write` is set.
std::shared_ptr<RecordLine> queue_record_line(AccessRecord& record, RecordEntry entry);
// The same as append_record for a line put in the record's queue beforehand, written with every line waiting there that may be
// written by then. A line that another caller's write answered already is not written again: its
// outcome is returned. A line that could not be written for want of the locks leaves the queue.
std::expected<void, int> write_record_line(AccessRecord& record, const std::shared_ptr<RecordLine>& line,
                                           OutsideDeadline deadline, const std::function<bool()>& may_write);
// The newest entries first, at most `limit`; lines that do not parse are skipped; none when the
// record cannot be read, or its locks are not had, by `deadline`.
std::vector<RecordEntry> read_record(AccessRecord& record, OutsideDeadline deadline, std::size_t limit = 200);

// The non-blank lines of the file's end (its last 4 MiB at most); none when it cannot be read.
std::vector<std::string> read_lines(const std::filesystem::path& path, OutsideDeadline deadline);

}  // namespace vorn
