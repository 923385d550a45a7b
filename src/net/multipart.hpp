#pragma once
// multipart/form-data bodies: text fields first, then the files, each part in the given order.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

struct MultipartFile {
  std::string file_name;
  std::optional<std::string> content_type;  // no Content-Type header when absent or empty
  std::string bytes;
};

struct MultipartForm {
  std::vector<std::pair<std::string, std::string>> fields;
  std::string file_part_name;  // one name for every file part
  std::vector<MultipartFile> files;
};

struct MultipartBody {
  std::string content_type;  // multipart/form-data with its boundary
  std::string body;
};

MultipartBody encode_multipart(const MultipartForm& form);

// Any parts in the given order, each with its own name, optional file name and type.
struct MultipartPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;  // no Content-Type header when absent or empty
  std::string bytes;
};

MultipartBody encode_multipart_parts(const std::vector<MultipartPart>& parts);

}  // namespace vorn
