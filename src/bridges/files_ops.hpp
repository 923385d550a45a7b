#pragma once
// The five Files operations the assistant asks for over the link (status, search, info, read,
// fetch): the switch and configuration checks, the rate windows, the blocking jobs inside the
// chosen folders, the access record and the answer, with a fetch's bytes after it.
#include "bridges/files_codes.hpp"
#include "bridges/files_state.hpp"
#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

struct AppState;
class ReadSoFar;

enum class FilesOp : std::uint8_t { status, search, info, read, fetch };
// "files.status" and so on; nothing for any other operation.
std::optional<FilesOp> files_op_named(std::string_view op);

// Where one request's answer goes: its stream on the link. The end of the answer is the link's.
class FilesReplySink {
 public:
  virtual ~FilesReplySink() = default;
  // The JSON answer frame. False when the request can no longer be answered.
  virtual boost::asio::awaitable<bool> send_answer(const Json& answer) = 0;
  // One data frame of at most 65,536 bytes.
  virtual boost::asio::awaitable<bool> send_data(std::string_view bytes) = 0;
};

inline constexpr std::size_t files_data_frame = 65536;

// Answers one Files request for the assistant the link serves. `files` null (a link host without
// Files) answers files_off. Jobs run on workers of the Files state's places, each answered within
// its bound (failed when a folder or the record did not answer). Never fails: every refusal is an
// answer.
boost::asio::awaitable<void> handle_files_request(FilesOp op, const Json& request, const std::string& assistant,
                                                  std::shared_ptr<FilesState> files, FilesReplySink& sink);

// The service switched Files on or off over the link; switching off ends running answers.
void set_files_service_switch(FilesState& files, bool on);

// A configuration of these folders with this computer's places as the environment names them
// now: the home folder and the application's own folders.
FilesConfig files_config_here(std::optional<std::string> assistant, std::vector<Folder> folders);

// The Files assistant of the settings, when `allowed`, not in the demo, and its id is safe.
std::optional<std::string> files_assistant(const Settings& settings, bool allowed);

// Publishes the configuration the settings now give, when it differs (advancing the generation).
boost::asio::awaitable<void> sync_files_config(AppState& st);
void publish_files_config(FilesState& files, FilesConfig config);

bool files_rate_allow(RateWindow& window, std::uint32_t limit);

struct JobAnswer {
  Json answer;
  std::optional<std::uint64_t> count;
  std::string bytes;  // a fetch's file
};
// info, read or fetch, on a blocking thread, with the configuration captured for the request. A
// read hands the bytes it gets to `so_far` as they come, when one is given; reads stop between
// their calls once `abandoned` says the caller left. `before_following` as for open_in_folder.
std::expected<JobAnswer, FilesCode> files_read_job(const FilesConfig& config, const std::optional<std::string>& folder,
                                                   const std::optional<std::string>& path, const Json& offset, FilesOp op,
                                                   const FilesLimits& limits, ReadSoFar* so_far = nullptr,
                                                   const std::function<bool()>& abandoned = {},
                                                   const std::function<bool()>& before_following = {});

}  // namespace vorn
