#pragma once
// What the Files operations share: where accesses are recorded and the limits they work within.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

namespace vorn {

struct FilesLimits {
  // Reported to the service by the Files status, under these names and in this order.
  std::uint32_t folders = 12;
  std::uint32_t results = 25;
  std::uint32_t results_default = 10;
  std::uint64_t read_bytes = 262144;
  std::uint64_t fetch_bytes = 20971520;
  std::uint32_t per_minute = 30;
  std::uint32_t fetches_per_minute = 6;
  // Kept for the Files operations only.
  std::uint32_t search_walk_entries = 20000;
  std::uint32_t search_walk_depth = 12;
  std::uint32_t search_workers = 4;
};

class FileSearchIndex;

struct FilesState {
  std::filesystem::path record_path;  // mac-files-record.jsonl in the data folder
  std::mutex record_lock;             // serialises writes to the record
  FilesLimits limits;
  std::shared_ptr<FileSearchIndex> search;
};

}  // namespace vorn
