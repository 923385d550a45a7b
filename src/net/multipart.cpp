#include "net/multipart.hpp"

#include "core/encoding.hpp"

namespace vorn {

namespace {

// Names inside the quoted header parameters, escaped as browsers do.
std::string quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

std::string new_boundary() {
  auto bytes = random_bytes(16);
  return "vorn-" + (bytes ? hex_lower(*bytes) : std::string("0f5e9c2a6b1d48a3"));
}

}  // namespace

MultipartBody encode_multipart(const MultipartForm& form) {
  std::string boundary = new_boundary();
  std::string body;
  for (const auto& [name, value] : form.fields) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quoted(name) + "\"\r\n\r\n";
    body += value + "\r\n";
  }
  for (const auto& file : form.files) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quoted(form.file_part_name) +
            "\"; filename=\"" + quoted(file.file_name) + "\"\r\n";
    if (file.content_type && !file.content_type->empty()) body += "Content-Type: " + *file.content_type + "\r\n";
    body += "\r\n" + file.bytes + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return {"multipart/form-data; boundary=" + boundary, std::move(body)};
}

}  // namespace vorn
