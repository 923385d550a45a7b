#include "engine/response_stage.hpp"

#include "core/encoding.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "engine/document_gate.hpp"

namespace vorn::engine {

namespace {

constexpr std::size_t id_bytes_limit = 256;
constexpr std::size_t decisions_limit = 64;
constexpr std::size_t reason_letters = 40;
constexpr std::size_t location_characters = 4000;

std::optional<std::string> id_of(const Json& params, const char* key) {
  auto found = params.find(key);
  if (found == params.end() || !found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const std::string&>();
  if (text.empty() || text.size() > id_bytes_limit) return std::nullopt;
  return text;
}

std::string location_header(const Json& params) {
  auto headers = params.find("responseHeaders");
  if (headers == params.end() || !headers->is_array()) return {};
  for (const auto& header : *headers) {
    if (!header.is_object() || !header.contains("name") || !header["name"].is_string()) continue;
    std::string name = header["name"].get<std::string>();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "location") return header.value("value", Json("")).is_string() ? header.value("value", std::string()) : "";
  }
  return {};
}

// Whether the engine answers this response itself with the Sent page.
bool decide(ApprovedSend& send, const Json& params) {
  auto status_member = params.find("responseStatusCode");
  std::int64_t status = 0;
  if (status_member != params.end() && status_member->is_number_integer() && status_member->get<std::int64_t>() >= 0)
    status = status_member->get<std::int64_t>();
  if (auto reason = params.find("responseErrorReason"); reason != params.end() && reason->is_string()) {
    std::string letters;
    for (char c : reason->get_ref<const std::string&>())
      if (std::isalnum(static_cast<unsigned char>(c)) && letters.size() < reason_letters) letters.push_back(c);
    send.outcome_detail = letters;
    return false;
  }
  std::string location = location_header(params);
  // A redirect without a Location is the site's final answer: the browser shows it as it is.
  if (status < 300 || status > 399 || location.empty()) {
    send.answered = true;
    return false;
  }
  auto base = parse_url(send.url.value_or(""));
  std::optional<Url> target = base ? resolve_url(*base, location) : std::nullopt;
  // The status kept is the redirect's own, so the answer tells which redirect was met.
  send.status = status;
  send.location = target ? first_characters(target->href(), location_characters) : std::string();
  bool same_origin = target && base && target->origin() == base->origin() && target->origin() != "null";
  send.followed = (status == 301 || status == 302 || status == 303) && same_origin;
  if (send.followed) return false;
  send.answered = true;
  return true;
}

}  // namespace

void handle_response_paused(EngineState& state, const std::string* session_id, const Json& params) {
  auto request_id = id_of(params, "requestId");
  if (!request_id) return;
  auto network_id = id_of(params, "networkId");
  std::optional<std::string> session = session_id ? std::optional<std::string>(*session_id) : std::nullopt;
  // Continued, the response commits its document in place of the frame's current one.
  const std::uint32_t tab = requesting_page(state, id_of(params, "frameId").value_or(""), session);
  ApprovedSend* send = state.approved_send ? &*state.approved_send : nullptr;
  if (!send || !send->gone_out || !network_id || send->submission.request_key != network_id)
    return answer_pause(state, tab, session, "Fetch.continueRequest", Json{{"requestId", *request_id}});
  std::uint32_t& pauses = session_id ? send->session_response_pauses : send->browser_response_pauses;
  std::size_t n = pauses++;
  bool sent_page_answer = false;
  if (n < send->response_decisions.size()) {
    sent_page_answer = send->response_decisions[n];  // the other level decided this response
  } else {
    sent_page_answer = decide(*send, params);
    if (send->response_decisions.size() < decisions_limit) send->response_decisions.push_back(sent_page_answer);
  }
  if (!sent_page_answer) return answer_pause(state, tab, session, "Fetch.continueRequest", Json{{"requestId", *request_id}});
  Json fulfil = Json::object();
  fulfil["requestId"] = *request_id;
  fulfil["responseCode"] = 200;
  fulfil["responseHeaders"] = Json::array({Json{{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}}});
  fulfil["body"] = base64_encode(sent_page);
  answer_pause(state, tab, session, "Fetch.fulfillRequest", std::move(fulfil));
}

}  // namespace vorn::engine
