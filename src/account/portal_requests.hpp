#pragma once
// The records the portal commands take from the interface, read field by field. A failure is the
// reason of the dispatcher's argument error for the key "req".
#include "core/json.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

struct ApiReq {
  std::string method;
  std::string path;
  std::optional<Json> body;  // absent or null: no body
  std::optional<std::uint64_t> timeout_ms;
};

struct UploadFile {
  std::string name;
  std::optional<std::string> mime;
  std::string data_b64;
};

struct UploadReq {
  std::string path;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string field = "files";
  std::vector<UploadFile> files;
  std::optional<std::uint64_t> timeout_ms;
};

std::expected<ApiReq, std::string> read_api_req(const Json& value);
std::expected<UploadReq, std::string> read_upload_req(const Json& value);

// Without a value the fallback; otherwise the value kept within 1 to 300 seconds.
std::chrono::milliseconds portal_time_limit(std::optional<std::uint64_t> timeout_ms, std::chrono::milliseconds fallback);

}  // namespace vorn
