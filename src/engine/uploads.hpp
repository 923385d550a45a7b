#pragma once
// Files the person approved for upload: checked against what the approval names, written where
// the browser can pick them up for the form's file input, and removed once the send is over.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::engine {

// 1 to 255 bytes, not "." or "..", no "/", "\\" or control characters (C0, DEL and C1).
bool check_upload_name(std::string_view name);

// The bytes when they are present, have the declared length and the given SHA-256 (hexadecimal,
// any case).
std::optional<std::string> check_upload_sha256(std::optional<std::string> bytes, std::uint64_t declared_length,
                                               std::string_view sha256);

// <cache>/uploads/<uuid>/<name>: folders 0700 (the cache folder itself must exist), the file 0600
// and new. The error is a sentence.
std::expected<std::filesystem::path, std::string> write_upload_file(const std::filesystem::path& cache_folder,
                                                                    std::string_view name, std::string_view bytes);

// Removes the upload's own folder (the parent of the written file); errors are ignored.
void remove_upload(const std::filesystem::path& written_file);

// Removes whatever an earlier run left in <cache>/uploads.
void clear_uploads(const std::filesystem::path& cache_folder);

}  // namespace vorn::engine
