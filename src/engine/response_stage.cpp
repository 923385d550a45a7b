#include "engine/response_stage.hpp"

#include "core/encoding.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "engine/document_gate.hpp"
#include "engine/injected_scripts.hpp"
#include "net/site_rules.hpp"

namespace vorn::engine {

namespace {

constexpr std::size_t id_bytes_limit = 256;
constexpr std::size_t decisions_limit = 64;
constexpr std::size_t reason_letters = 40;
constexpr std::size_t location_characters = 4000;
constexpr std::size_t document_responses_limit = 256;

std::optional<std::string> id_of(const Json& params, const char* key) {
  auto found = params.find(key);
  if (found == params.end() || !found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const std::string&>();
  if (text.empty() || text.size() > id_bytes_limit) return std::nullopt;
  return text;
}

// The value of the paused response's header `wanted` (lower case), or empty.
std::string header_value(const Json& params, std::string_view wanted) {
  auto headers = params.find("responseHeaders");
  if (headers == params.end() || !headers->is_array()) return {};
  for (const auto& header : *headers) {
    if (!header.is_object() || !header.contains("name") || !header["name"].is_string()) continue;
    std::string name = header["name"].get<std::string>();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == wanted) return header.value("value", Json("")).is_string() ? header.value("value", std::string()) : "";
  }
  return {};
}

std::string location_header(const Json& params) { return header_value(params, "location"); }

// The guard's sentence when the response bears its mark: its secret, a space, then the sentence.
std::optional<std::string> guard_sentence(const Json& params, const std::string& mark) {
  if (mark.empty()) return std::nullopt;
  const std::string value = header_value(params, lower_ascii(answer_mark_header));
  if (value.size() <= mark.size() || !value.starts_with(mark) || value[mark.size()] != ' ') return std::nullopt;
  return value.substr(mark.size() + 1);
}

// The paused response's headers without the guard's mark (in any letter case), or nothing when
// it bears none.
std::optional<Json> headers_without_mark(const Json& params) {
  auto headers = params.find("responseHeaders");
  if (headers == params.end() || !headers->is_array()) return std::nullopt;
  const std::string mark = lower_ascii(answer_mark_header);
  Json kept = Json::array();
  for (const auto& header : *headers) {
    const bool named = header.is_object() && header.contains("name") && header["name"].is_string();
    if (!named || lower_ascii(header["name"].get<std::string>()) != mark) kept.push_back(header);
  }
  if (kept.size() == headers->size()) return std::nullopt;
  return kept;
}

// A tab's first document, asked for as the tab was made, is paused without its network id: it is
// known by its frame until shown.
std::string frame_key(std::string_view frame_id) { return "frame " + std::string(frame_id); }

// Kept until the document is shown: a redirect's response is replaced by the next one's.
void note_document_response(EngineState& state, const std::string& loader, const Json& params) {
  DocumentResponse response{std::nullopt, guard_sentence(params, state.guard->answer_mark()), {}};
  if (auto request = params.find("request"); request != params.end() && request->is_object())
    if (auto url = request->find("url"); url != request->end() && url->is_string())
      response.address = first_characters(url->get_ref<const std::string&>(), location_characters);
  auto status = params.find("responseStatusCode");
  if (status != params.end() && status->is_number_integer() && status->get<std::int64_t>() >= 100 &&
      status->get<std::int64_t>() <= 599)
    response.status = status->get<int>();
  if (state.document_responses.insert_or_assign(loader, std::move(response)).second)
    state.document_response_order.push_back(loader);
  while (state.document_response_order.size() > document_responses_limit) {
    state.document_responses.erase(state.document_response_order.front());
    state.document_response_order.pop_front();
  }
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

// A response that is no document's: let through without the guard's mark (a page's script reads the
// headers of what it fetches, and must never read the mark: a site that learnt the secret could pass
// its pages for the guard's refusals), and a worker's script with the connection policy, which the
// browser then holds in that worker whatever its birth raced.
void continue_other_response(EngineState& state, const std::optional<std::string>& session,
                             const std::string& request_id, const Json& params) {
  auto headers = params.find("responseHeaders");
  auto status = params.find("responseStatusCode");
  const bool readable = headers != params.end() && headers->is_array() && status != params.end() &&
                        status->is_number_integer();
  auto kept = headers_without_mark(params);
  const bool policy = !state.handed && params.value("resourceType", Json("")) == Json("Other");
  if (!readable || (!kept && !policy))
    return answer_pause(state, 0, session, "Fetch.continueRequest", Json{{"requestId", request_id}});
  Json given = kept ? std::move(*kept) : *headers;
  if (policy) given.push_back(Json{{"name", "Content-Security-Policy"}, {"value", connection_policy}});
  // A changed head must be given whole: its status and phrase with its headers.
  Json continued{{"requestId", request_id}, {"responseCode", *status}, {"responseHeaders", std::move(given)}};
  if (auto phrase = params.find("responseStatusText"); phrase != params.end() && phrase->is_string())
    continued["responsePhrase"] = *phrase;
  answer_pause(state, 0, session, "Fetch.continueResponse", continued);
}

}  // namespace

DocumentResponse take_document_response(EngineState& state, const std::string& loader, const std::string& frame_id,
                                        const std::string& address) {
  auto found = state.document_responses.find(loader);
  if (found == state.document_responses.end()) found = state.document_responses.find(frame_key(frame_id));
  // A shown document whose loader and frame name no paused response (seen on a tab's first
  // navigation, after the browser's own https try for the address) is known by its address: the
  // newest response for it is that document's, so the guard's mark is never lost. Addresses are
  // kept cut to their first characters, so the shown one is cut the same way.
  const std::string shown = first_characters(address, location_characters);
  for (auto key = state.document_response_order.rbegin();
       found == state.document_responses.end() && key != state.document_response_order.rend(); ++key)
    if (auto candidate = state.document_responses.find(*key);
        candidate != state.document_responses.end() && !shown.empty() && candidate->second.address == shown)
      found = candidate;
  if (found == state.document_responses.end()) return {};
  const std::string key = found->first;
  DocumentResponse response = std::move(found->second);
  state.document_responses.erase(found);
  std::erase(state.document_response_order, key);
  return response;
}

void handle_response_paused(EngineState& state, const std::string* session_id, const Json& params) {
  auto request_id = id_of(params, "requestId");
  if (!request_id) return;
  std::optional<std::string> session = session_id ? std::optional<std::string>(*session_id) : std::nullopt;
  if (params.value("resourceType", Json("")) != Json("Document"))
    return continue_other_response(state, session, *request_id, params);
  auto network_id = id_of(params, "networkId");
  // Seen here for every document, a tab's first among them before the engine follows the tab.
  if (network_id) note_document_response(state, *network_id, params);
  else if (auto frame_id = id_of(params, "frameId")) note_document_response(state, frame_key(*frame_id), params);
  // Continued, the response commits its document in place of the frame's current one.
  const std::uint32_t tab = requesting_page(state, id_of(params, "frameId").value_or(""), session);
  ApprovedSend* send = state.approved_send ? &*state.approved_send : nullptr;
  // A document keeps the mark: no script reads the headers of its own document, and the same
  // response may be paused again at the other level, where the engine reads the mark once more.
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
