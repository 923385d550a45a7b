/*
 * Moves file contents between the interface's JSON, where bytes travel as Base64, and the service,
 * where they travel raw. Uploads are decoded into a form under a common size limit and then
 * posted; portal files are collected into a bounded string and encoded on the way back. Tutorial
 * files bypass the portal request path: their name is checked, the address is built directly and
 * the HTTP client is used without a portal request.
 */
#include "account/portal_files.hpp"

#include "account/portal.hpp"
#include "core/encoding.hpp"
#include "ground/app_state.hpp"
#include "ground/settings.hpp"
#include "net/http_client.hpp"

#include <algorithm>
#include <array>

namespace vorn {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Compared exactly, so "MP4" in capitals is refused.
constexpr std::array<std::string_view, 4> tutorial_kinds{"mp4", "jpg", "vtt", "json"};

ApiError too_large_to_show() { return make_api_error(413, "That file is too large to show here"); }

// Base64 makes 4 characters of every 3 bytes, so a file at the 41,943,040-byte blob limit becomes
// 55,924,056 characters of JSON text.
Json file_answer(std::string_view mime, std::string_view bytes) {
  Json answer = Json::object();
  answer["mime"] = mime;
  answer["data_b64"] = base64_encode(bytes);
  return answer;
}

// Consumes the fields, the field name and the files of `req`, but leaves its path and time limit
// for the caller to use afterwards.
std::expected<PortalForm, ApiError> decoded_form(UploadReq& req, std::size_t size_limit) {
  PortalForm form{std::move(req.fields), std::move(req.field), {}};
  std::size_t total = 0;
  for (auto& file : req.files) {
    auto bytes = base64_decode(file.data_b64);
    if (!bytes) return std::unexpected(make_api_error(400, "a file couldn't be read"));
    total += bytes->size();
    // The sum counts decoded bytes and may equal the limit: with a limit of 100, files of 60 and
    // 40 pass, while 60 and 41 are refused.
    if (total > size_limit) return std::unexpected(make_api_error(413, "Those files are larger than 100 MB together"));
    // Swapping with an empty string gives the memory back, which clear() need not do, so the
    // encoded text of one file is gone before the next is decoded.
    std::string().swap(file.data_b64);
    form.files.push_back({std::move(file.name), std::move(file.mime), std::string(bytes->begin(), bytes->end())});
  }
  return form;
}

HttpRequest tutorial_request(const std::string& server, std::string_view name) {
  HttpRequest request;
  request.url = server + "/portal/tutorials/" + std::string(name);
  request.time_limit = 300s;
  return request;
}

}  // namespace

// Splits at the last dot, so "intro-1.mp4" gives "intro-1" and "mp4". A second dot stays in the
// stem and fails there, as does any slash, which keeps "../x.json" out of the address.
bool is_tutorial_name(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  auto stem = name.substr(0, dot);
  auto kind = name.substr(dot + 1);
  // The cast matters: isalnum is undefined for the negative values a plain char can hold.
  auto allowed = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
  return !stem.empty() && stem.size() <= 80 && std::ranges::all_of(stem, allowed) &&
         std::ranges::find(tutorial_kinds, kind) != tutorial_kinds.end();
}

asio::awaitable<PortalOutcome> portal_upload(AppState& st, AccountHooks hooks, UploadReq req, std::size_t size_limit) {
  static constexpr std::array<std::string_view, 4> part_names{"files", "audio", "bundle", "file"};
  // Tested before decoding, so an unknown part name costs no Base64 work.
  if (std::ranges::find(part_names, req.field) == part_names.end())
    co_return std::unexpected(make_api_error(400, "bad upload"));
  auto limit = portal_time_limit(req.timeout_ms, 180s);
  auto form = decoded_form(req, size_limit);
  if (!form) co_return std::unexpected(form.error());
  auto answer = co_await portal_call(portal_request(st, "POST", std::move(req.path), std::move(*form), limit));
  if (!answer) {
    co_await check_signed_out(st, hooks, answer.error().status);
    co_return std::unexpected(answer.error());
  }
  co_return answer_json(answer->content_type, answer->body);
}

asio::awaitable<PortalOutcome> portal_blob(AppState& st, std::string path, std::uint64_t size_limit) {
  std::string body;
  // The sink writes into `body`, so both must stay in this coroutine until the call has finished.
  PortalBodySink sink = bounded_body(body, size_limit, too_large_to_show());
  auto answer = co_await portal_call(portal_request(st, "GET", std::move(path), std::nullopt, 120s), sink);
  if (!answer) co_return std::unexpected(answer.error());
  co_return file_answer(answer->content_type, body);
}

asio::awaitable<PortalOutcome> tutorial_file(AppState& st, std::string name) {
  if (!is_tutorial_name(name)) co_return std::unexpected(make_api_error(400, "not a tutorial file"));
  auto request = tutorial_request(server_url(st), name);
  // Fixed before opening, and before the request is moved away, so connecting and reading share
  // the 300 seconds: 10 spent on opening leave 290 for the body.
  const auto deadline = std::chrono::steady_clock::now() + *request.time_limit;
  auto answer = co_await st.client->open(std::move(request));
  if (!answer) co_return std::unexpected(make_api_error(0, "No connection: check your network"));
  auto status = (*answer)->status();
  if (status < 200 || status > 299)
    co_return std::unexpected(make_api_error(static_cast<std::uint16_t>(status), "That tutorial isn't here"));
  auto type = (*answer)->header("content-type");
  // A missing or unreadable type falls back to the generic binary one, so the answer still carries
  // a "mime".
  std::string mime = type && readable_header_value(*type) ? *type : "application/octet-stream";
  auto body = co_await read_whole_body(**answer, deadline);
  if (!body) co_return std::unexpected(make_api_error(0, "The answer was cut off"));
  if (body->size() > tutorial_limit) co_return std::unexpected(too_large_to_show());
  co_return file_answer(mime, *body);
}

}  // namespace vorn
