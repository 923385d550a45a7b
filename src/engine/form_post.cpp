/*
 * Turns a page's form record and a paused request into the same FormPost shape, so that plain
 * equality can tell whether the request carries the approved submission. describe_form reads the
 * record, while read_form_post takes the request apart: it gathers the body, picks a decoder by
 * content type and moves a GET query into fields. Field names and text values pass through
 * normalize_line_breaks on both paths, and a file is reduced to its name and digest. Whatever
 * cannot be decoded becomes nullopt, which the two closing comparisons answer with false.
 */
#include "engine/form_post.hpp"

#include <algorithm>

#include "core/encoding.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"

namespace vorn::engine {

namespace {

// 64 MiB, or 67,108,864 bytes. gather_body tests it before adding an entry, so the body can pass
// it by the length of the last entry added.
constexpr std::size_t max_gathered_body = 64u << 20;

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The result is a view into the caller's text, which must outlive it. Callers also pass
// one-character slices and test for an empty result to ask whether that character is blank.
std::string_view trim_ascii(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// When c is absent, find gives npos and substr returns the whole text, so callers need no check of
// their own.
std::string_view cut_at(std::string_view text, char c) { return text.substr(0, text.find(c)); }

std::string empty_digest() { return sha256_hex(""); }

// Header names are matched without regard to case and the first match decides. A missing or
// non-string value comes back empty, which makes read_form_post refuse a POST.
std::string content_type(const Json& headers) {
  if (!headers.is_object()) return {};
  for (const auto& [name, value] : headers.items())
    if (ascii_lower(name) == "content-type") return value.is_string() ? value.get<std::string>() : std::string{};
  return {};
}

// The entries take precedence: postData is read only when postDataEntries is missing or not an
// array. The file token put in place of absent bytes is what decode_multipart later recognizes in
// order to use the upload's digest.
std::string gather_body(const Json& request, std::string_view file_token) {
  std::string body;
  const auto entries = request.find("postDataEntries");
  if (entries != request.end() && entries->is_array()) {
    for (const auto& entry : *entries) {
      if (body.size() > max_gathered_body) break;
      std::optional<Bytes> bytes;
      const auto encoded = entry.is_object() ? entry.find("bytes") : entry.end();
      if (entry.is_object() && encoded != entry.end() && encoded->is_string())
        bytes = base64_decode(encoded->get<std::string>());
      if (bytes)
        body.append(bytes->begin(), bytes->end());
      else
        body.append(file_token);  // Chrome leaves a file's bytes out of the paused request
    }
    return body;
  }
  const auto data = request.find("postData");
  return data != request.end() && data->is_string() ? data->get<std::string>() : std::string{};
}

std::vector<FormField> decode_pairs(std::string_view text) {
  std::vector<FormField> fields;
  for (auto& [name, value] : parse_query_pairs(text))
    fields.push_back({normalize_line_breaks(name), normalize_line_breaks(value)});
  return fields;
}

std::optional<std::string> multipart_boundary(std::string_view parameters) {
  // The key is searched for in a lowered copy, but the value is cut from the original, because a
  // boundary is case-sensitive. Lowering keeps the length, so offsets fit both.
  const auto lower = ascii_lower(parameters);
  constexpr std::string_view key = "boundary=";
  for (auto at = lower.find(key); at != std::string::npos; at = lower.find(key, at + 1)) {
    auto before = parameters.substr(0, at);
    while (!before.empty() && trim_ascii(before.substr(before.size() - 1)).empty()) before.remove_suffix(1);
    // The key counts only at the start or after a semicolon and optional blanks. In "xboundary=a;
    // boundary=b" the first hit follows an x and is passed over, so the result is b.
    if (!before.empty() && before.back() != ';') continue;
    auto value = parameters.substr(at + key.size());
    // A quoted boundary runs to the next quote and may hold blanks or semicolons; an unquoted one
    // ends at the first of either.
    if (value.starts_with('"')) {
      value.remove_prefix(1);
      value = cut_at(value, '"');
    } else {
      value = value.substr(0, value.find_first_of("; \t\r\n\f\v"));
    }
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// Only the three escapes browsers write into a multipart name are undone.
std::string decode_part_name(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both characters after the percent sign must exist. So a%22b becomes a"b, while %41 or a
    // trailing %2 is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      auto code = ascii_lower(text.substr(i + 1, 2));
      const char replaced = code == "22" ? '"' : code == "0d" ? '\r' : code == "0a" ? '\n' : '\0';
      if (replaced) {
        out.push_back(replaced);
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Optional keeps an absent parameter apart from an empty one: a part with an empty filename is
// still a file field.
struct Disposition {
  std::optional<std::string> name;
  std::optional<std::string> filename;
};

std::optional<Disposition> read_disposition(std::string_view value) {
  auto semicolon = value.find(';');
  if (ascii_lower(trim_ascii(value.substr(0, semicolon))) != "form-data") return std::nullopt;
  Disposition disposition;
  // Without parameters this is npos and the loop does not run, leaving both members unset.
  std::size_t at = semicolon;
  while (at != std::string_view::npos && at < value.size()) {
    ++at;  // past ";"
    while (at < value.size() && trim_ascii(value.substr(at, 1)).empty()) ++at;
    auto letters = at;
    while (letters < value.size() && std::isalpha(static_cast<unsigned char>(value[letters]))) ++letters;
    // Only quoted values are read; any other parameter is skipped up to the next semicolon.
    if (letters > at && value.substr(letters, 2) == "=\"") {
      auto name = ascii_lower(value.substr(at, letters - at));
      auto start = letters + 2;
      auto close = value.find('"', start);
      auto text = std::string(value.substr(start, close == std::string_view::npos ? std::string_view::npos : close - start));
      if (name == "name") disposition.name = text;
      if (name == "filename") disposition.filename = text;
      if (close == std::string_view::npos) break;
      // The search resumes after the closing quote, so a semicolon inside a file name does not
      // split it.
      at = value.find(';', close + 1);
    } else {
      at = value.find(';', at);
    }
  }
  return disposition;
}

std::optional<std::vector<FormField>> decode_multipart(std::string_view parameters, std::string_view body,
                                                       const ApprovedSubmission& approved) {
  auto boundary = multipart_boundary(parameters);
  if (!boundary) return std::nullopt;
  const std::string delimiter = "--" + *boundary;
  // A form without fields is only the closing delimiter, too short to hold both the head and the
  // tail required below.
  if (body == delimiter + "--\r\n") return std::vector<FormField>{};
  const std::string head = delimiter + "\r\n";
  const std::string tail = "\r\n" + delimiter + "--\r\n";
  // The length test also keeps the subtraction below from wrapping. With boundary X the head is 5
  // bytes and the tail 9, so a body under 14 bytes is refused even if the two overlap.
  if (body.size() < head.size() + tail.size() || !body.starts_with(head) || !body.ends_with(tail)) return std::nullopt;
  auto inner = body.substr(head.size(), body.size() - head.size() - tail.size());
  // The leading line break belongs to the separator, so it is not counted as part of the preceding
  // content.
  const std::string separator = "\r\n" + delimiter + "\r\n";

  std::vector<FormField> fields;
  std::size_t at = 0;
  while (true) {
    auto end = inner.find(separator, at);
    auto part = inner.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    auto blank = part.find("\r\n\r\n");
    if (blank == std::string_view::npos) return std::nullopt;
    auto headers = part.substr(0, blank);
    auto content = part.substr(blank + 4);

    std::optional<std::string_view> disposition_value;
    int dispositions = 0;
    // Walks the part's header lines and ignores all but the disposition; the last line has no line
    // break after it and ends the loop.
    for (std::size_t line_at = 0; line_at <= headers.size();) {
      auto line_end = headers.find("\r\n", line_at);
      auto line = headers.substr(line_at, line_end == std::string_view::npos ? std::string_view::npos : line_end - line_at);
      if (ascii_lower(line).starts_with("content-disposition:")) {
        ++dispositions;
        disposition_value = line.substr(line.find(':') + 1);
      }
      if (line_end == std::string_view::npos) break;
      line_at = line_end + 2;
    }
    // A part with no disposition, or several, makes the whole body undecodable rather than being
    // skipped.
    if (dispositions != 1) return std::nullopt;
    auto disposition = read_disposition(*disposition_value);
    if (!disposition || !disposition->name) return std::nullopt;
    auto name = normalize_line_breaks(decode_part_name(*disposition->name));
    if (disposition->filename) {
      // Content equal to the file token stands for bytes absent from the request, so the approved
      // upload's digest is used; other content is hashed as it came.
      auto digest = approved.upload_digest && content == approved.file_token ? *approved.upload_digest
                                                                             : sha256_hex(content);
      fields.push_back({std::move(name), FileValue{decode_part_name(*disposition->filename), std::move(digest)}});
    } else {
      fields.push_back({std::move(name), normalize_line_breaks(utf8_lossy(content))});
    }
    if (end == std::string_view::npos) break;
    at = end + separator.size();
  }
  return fields;
}

}  // namespace

// A lone CR, a lone LF and a CR LF pair each become one CR LF, so text already normalized is
// unchanged by a second pass.
std::string normalize_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.append("\r\n");
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out.append("\r\n");
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Each row of fields must begin with three strings: name, value and type. One malformed row
// rejects the whole record, so no partial description is returned.
std::optional<FormPost> describe_form(const Json& record, const std::optional<UploadDescription>& upload) {
  if (!record.is_object()) return std::nullopt;
  auto method = record.find("method");
  if (method == record.end() || !method->is_string()) return std::nullopt;
  const bool get = method->get_ref<const std::string&>() == "get";
  const auto enctype = record.find("enctype");
  // An upload makes the form multipart whatever enctype says, except for GET.
  const bool multipart = !get && (upload || (enctype != record.end() && enctype->is_string() &&
                                             enctype->get_ref<const std::string&>().find("multipart") != std::string::npos));

  auto fields = record.find("fields");
  if (fields == record.end() || !fields->is_array()) return std::nullopt;
  FormPost post;
  for (const auto& entry : *fields) {
    if (!entry.is_array() || entry.size() < 3 || !entry[0].is_string() || !entry[1].is_string() || !entry[2].is_string())
      return std::nullopt;
    const auto& name = entry[0].get_ref<const std::string&>();
    const auto& type = entry[2].get_ref<const std::string&>();
    if (type != "file") {
      post.fields.push_back({normalize_line_breaks(name), normalize_line_breaks(entry[1].get_ref<const std::string&>())});
    } else if (multipart) {
      FileValue file{"", empty_digest()};
      // Only the file control named by the upload takes its name and digest; others keep their
      // place in the list with the default value.
      if (upload && upload->field == name) file = {upload->file_name, upload->digest};
      post.fields.push_back({normalize_line_breaks(name), std::move(file)});
    }
  }

  auto action = record.find("action");
  if (action == record.end() || !action->is_string()) return std::nullopt;
  // A fragment is not sent with a request, and a GET replaces the action's query with the fields.
  // So /find?x=1#top becomes /find for GET and /find?x=1 for POST.
  std::string_view address = cut_at(action->get_ref<const std::string&>(), '#');
  if (get) address = cut_at(address, '?');
  post.method = get ? "GET" : "POST";
  post.action = std::string(address);
  post.enctype = get ? "" : multipart ? "multipart/form-data" : "application/x-www-form-urlencoded";
  return post;
}

namespace {

// The post a paused request carries, decoded as the approved one is described; nothing when it
// is not a form post of the approved submission's tab.
std::optional<FormPost> read_form_post(const ApprovedSubmission* approved, std::optional<std::uint32_t> current_tab,
                                       const Json& request) {
  // Checked before the body is gathered: there must be an approved submission without a
  // request_key, and its tab must be the current one.
  if (!approved || approved->request_key || !current_tab || *current_tab != approved->tab) return std::nullopt;
  if (!request.is_object()) return std::nullopt;
  auto text = [&](const char* key) {
    auto found = request.find(key);
    return found != request.end() && found->is_string() ? found->get<std::string>() : std::string{};
  };
  const auto method = text("method");
  const auto url = text("url");
  const auto headers = request.find("headers");
  const auto type = content_type(headers == request.end() ? Json() : *headers);
  const auto body = gather_body(request, approved->file_token);

  FormPost post{method, std::string(cut_at(url, '#')), "", {}};
  if (method == "POST") {
    auto semicolon = type.find(';');
    // Splits off the parameters: "Multipart/Form-Data; boundary=X" gives the lowered media type
    // here, and the text after the semicolon goes to the multipart decoder.
    auto media = ascii_lower(trim_ascii(std::string_view(type).substr(0, semicolon)));
    auto parameters = semicolon == std::string::npos ? std::string_view{} : std::string_view(type).substr(semicolon + 1);
    post.enctype = media;
    if (media == "multipart/form-data") {
      auto fields = decode_multipart(parameters, body, *approved);
      if (!fields) return std::nullopt;
      post.fields = std::move(*fields);
    } else if (media == "application/x-www-form-urlencoded") {
      post.fields = decode_pairs(body);
    } else {
      return std::nullopt;
    }
  } else if (method == "GET") {
    auto question = post.action.find('?');
    if (question != std::string::npos) {
      // The pairs are read through a view of post.action, so this must come before the resize that
      // cuts the query off.
      post.fields = decode_pairs(std::string_view(post.action).substr(question + 1));
      post.action.resize(question);
    }
  } else {
    return std::nullopt;
  }
  return post;
}

}  // namespace

bool decode_form_post(const ApprovedSubmission* approved, std::optional<std::uint32_t> current_tab,
                      const Json& request) {
  auto post = read_form_post(approved, current_tab, request);
  return post && *post == approved->expected;
}

bool drops_only_the_button(const ApprovedSubmission* approved, std::optional<std::uint32_t> current_tab,
                           const Json& request) {
  // Without this second description there is nothing to compare, so the request is not decoded.
  if (!approved || !approved->without_button) return false;
  auto post = read_form_post(approved, current_tab, request);
  return post && *post == *approved->without_button;
}

}  // namespace vorn::engine
