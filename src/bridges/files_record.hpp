#pragma once
// The access record: one JSON line per Files request of the assistant, kept in a private file in
// the data folder so the person can see what was searched, looked at, read or fetched.
#include "core/json.hpp"
#include "core/outside_work.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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
// The newest entries first, at most `limit`; lines that do not parse are skipped; none when the
// record cannot be read, or its locks are not had, by `deadline`.
std::vector<RecordEntry> read_record(AccessRecord& record, OutsideDeadline deadline, std::size_t limit = 200);

// The non-blank lines of the file's end (its last 4 MiB at most); none when it cannot be read.
std::vector<std::string> read_lines(const std::filesystem::path& path, OutsideDeadline deadline);

}  // namespace vorn
