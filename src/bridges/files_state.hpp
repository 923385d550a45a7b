#pragma once
// What the Files operations share: the limits, the published configuration with its generation,
// the service's switch-off, the rate windows, the access record and the file-search index.
#include "bridges/files_record.hpp"
#include "core/outside_work.hpp"
#include "core/locked.hpp"
#include "ground/settings.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  // Kept for the search only.
  std::uint32_t walk_entries = 20000;
  std::uint32_t walk_depth = 12;
  std::uint64_t content_bytes = 262144;  // looked at in each text file the walk meets
  std::chrono::milliseconds index_wait{4000};
  std::chrono::milliseconds walk_wait{2000};
  // Bounds of the waits on the outside world: a person's folder may be a mount that never answers,
  // and the record's lock may be held by any process of the person's.
  std::chrono::milliseconds status_wait{1000};  // each chosen folder's check
  // Info, read and fetch are waited for while the folder keeps answering: a slow disk answers
  // each call within a few seconds, a 20 MiB fetch from a slow share takes a while, and one that
  // gave no answer for stall_wait is taken for gone.
  std::chrono::milliseconds stall_wait{10000};
  std::chrono::milliseconds answer_most{120000};
  std::chrono::milliseconds record_wait{1000};  // another process's lock on the record
  // Works running on one mount at once, hung ones included; more wait their turn: reads,
  // listings, checks.
  std::size_t hung_per_mount = 4;
};

// The home and never-used folders as the rules resolve them from a configuration.
struct ResolvedPlaces;
std::shared_ptr<ResolvedPlaces> make_resolved_places();

// What the Files operations work from; replaced whole when the settings change.
struct FilesConfig {
  std::optional<std::string> assistant;
  std::vector<Folder> folders;
  std::optional<std::filesystem::path> home;  // as the environment names it, not canonicalised
  // The application's own data, cache and configuration folders: never used, wherever they are.
  std::vector<std::filesystem::path> own_folders;
  // Resolved on first use and kept while this configuration stands, so that each read does not
  // resolve them again; given to each published configuration (none: resolved on every use).
  std::shared_ptr<ResolvedPlaces> resolved;
};

enum class SearchKind : std::uint8_t { name, content, any };

// A file-search index's answer: paths in its order, and whether it was still gathering when its
// time ran out.
struct IndexAnswer {
  std::vector<std::string> paths;
  bool incomplete = false;
};
using IndexRunner = std::function<IndexAnswer(const std::vector<std::filesystem::path>& scopes,
                                              const std::vector<std::string>& words, SearchKind kind,
                                              std::size_t cap, std::chrono::milliseconds limit)>;

// The service's Files switch of one assistant, as last read.
struct FilesSwitch {
  std::optional<std::string> device;  // the computer that has it
  bool on = false;
  bool this_device = false;
  bool connected = false;
  std::uint32_t folders = 0;  // as the service was last told, at most 99
};

// The last switch read, reused for a few seconds so that status polls spare the service.
struct FilesSwitchEntry {
  std::string server;
  std::string assistant;
  FilesSwitch value;
  std::chrono::steady_clock::time_point read_at;
};

// Instants of the operations allowed within the last 60 seconds.
struct RateWindow {
  std::mutex lock;
  std::deque<std::chrono::steady_clock::time_point> instants;
};

// The chosen folders' checks under way, so that status polls share one per folder.
struct FolderChecks;
std::shared_ptr<FolderChecks> make_folder_checks();

struct FilesState {
  AccessRecord record;  // mac-files-record.jsonl in the data folder
  FilesLimits limits;
  // Every wait on a chosen folder runs on a worker of these, counted per mount.
  OutsidePlaces places{limits.hung_per_mount};
  // The record's lines, one after another in their turn: the record lies in the application's own
  // folder, and a person's mount full of hung work never refuses it.
  OutsidePlaces record_places{1};
  std::shared_ptr<FolderChecks> checks = make_folder_checks();
  std::shared_ptr<const IndexRunner> index;  // set at start-up, before any request

  std::mutex config_lock;
  std::shared_ptr<const FilesConfig> config = std::make_shared<const FilesConfig>();
  std::uint64_t generation = 0;  // under config_lock
  // The generation again, so that answers can be checked without the lock.
  std::atomic<std::uint64_t> generation_now{0};
  // Set while the service has switched Files off over the link.
  std::atomic<bool> service_off{false};

  RateWindow operations;  // every operation but the status
  RateWindow fetches;

  Locked<std::optional<FilesSwitchEntry>> last_switch;
};

}  // namespace vorn
