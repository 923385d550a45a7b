/*
 * Builds a form body in memory: a form is flattened into a list of parts, which are then written
 * one after another between boundary lines. The returned content type names the boundary used in
 * the body, so the two must be sent together.
 */
#include "net/multipart.hpp"

#include "core/encoding.hpp"

namespace vorn {

namespace {

// Names inside the quoted header parameters, escaped as browsers do.
std::string quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A raw quote would end the parameter early and a raw line break would end the header line.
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

MultipartBody encode_multipart_parts(const std::vector<MultipartPart>& parts) {
  std::string boundary = new_boundary();
  std::string body;
  for (const auto& part : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quoted(part.name) + "\"";
    if (part.file_name) body += "; filename=\"" + quoted(*part.file_name) + "\"";
    body += "\r\n";
    if (part.content_type && !part.content_type->empty()) body += "Content-Type: " + *part.content_type + "\r\n";
    // The blank line ends the part's headers; the line break after the bytes belongs to the next
    // boundary line, not to the content.
    body += "\r\n" + part.bytes + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return {"multipart/form-data; boundary=" + boundary, std::move(body)};
}

MultipartBody encode_multipart(const MultipartForm& form) {
  std::vector<MultipartPart> parts;
  for (const auto& [name, value] : form.fields) parts.push_back({name, std::nullopt, std::nullopt, value});
  for (const auto& file : form.files) parts.push_back({form.file_part_name, file.file_name, file.content_type, file.bytes});
  return encode_multipart_parts(parts);
}

}  // namespace vorn
