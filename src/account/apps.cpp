/*
 * Asks the service about the person's published apps and turns its answers into what the interface
 * shows. Listing and deleting share one signed send, which takes the stored token, refreshes it
 * after a refusal and hands back status and body. The check for publishing sends its own request
 * and treats a failure as no news. The functions taking an AppState hold the logic and report
 * errors as plain sentences; the command functions at the end wrap them for the command table.
 */
#include "account/apps.hpp"

#include "account/access.hpp"
#include "account/portal_url.hpp"
#include "core/api_error.hpp"
#include "core/ids.hpp"
#include "ground/app_state.hpp"
#include "ground/settings.hpp"
#include "net/http_client.hpp"

namespace vorn {

namespace asio = boost::asio;

namespace {

// What is kept of a service answer. A refusal by status also lands here; only a failure to get a
// token or an answer becomes an error.
struct Answer {
  unsigned status = 0;
  std::string body;
};

std::string apps_address(const std::string& server, const std::string& rest = {}) {
  return server + std::string(portal_prefix) + "/apps" + rest;
}

HttpRequest signed_request(const std::string& method, const std::string& url, const std::string& token) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers.push_back({"Authorization", "Bearer " + token});
  return request;
}

// One request with the session's token, sent once more after a refresh when the first answer is a 401.
asio::awaitable<std::expected<Answer, std::string>> send_signed(AppState& st, std::string method, std::string url) {
  const auto server = server_url(st);
  auto token = co_await access_token(*st.client, *st.token_store, server);
  if (!token) co_return std::unexpected(token.error());
  // No error but no token either means nobody is signed in, which is told apart from a token that
  // couldn't be fetched.
  if (!*token) co_return std::unexpected(std::string("Sign in to Vorn first"));
  auto answer = co_await st.client->send(signed_request(method, url, **token));
  if (answer && answer->status == 401) {
    // Naming the refused token lets refresh_tokens notice that another caller has already replaced
    // it.
    auto renewed = co_await refresh_tokens(*st.client, *st.token_store, server, **token);
    if (!renewed) co_return std::unexpected(renewed.error());
    if (!*renewed) co_return std::unexpected(std::string("Sign in to Vorn again"));
    // The second answer stands whatever it is: another 401 goes to the caller as a status, so this
    // never loops.
    answer = co_await st.client->send(signed_request(method, url, **renewed));
  }
  if (!answer) co_return std::unexpected(network_error_text(answer.error()));
  co_return Answer{answer->status, std::move(answer->body)};
}

bool is_success(unsigned status) { return status >= 200 && status <= 299; }

// Null stands for a body that isn't JSON, so callers need only ask is_object before looking for
// members.
Json parsed_or_null(const std::string& body) {
  auto parsed = parse_json_strict(body);
  return parsed ? std::move(*parsed) : Json(nullptr);
}

// One service entry in the interface's form, or nothing when it lacks a required text or a member
// has the wrong kind.
std::optional<Json> app_entry(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Json entry = Json::object();
  // Members are copied by name, so whatever else the service adds to an entry never reaches the
  // interface.
  for (const char* name : {"id", "name", "url"}) {
    auto found = value.find(name);
    if (found == value.end() || !found->is_string()) return std::nullopt;
    entry[name] = *found;
  }
  auto visibility = value.find("visibility");
  if (visibility != value.end() && !visibility->is_null() && !visibility->is_string()) return std::nullopt;
  entry["visibility"] = visibility == value.end() ? Json(nullptr) : *visibility;
  auto deployed = value.find("deployed_at");
  if (deployed != value.end() && !deployed->is_null() && !deployed->is_number()) return std::nullopt;
  // A missing or null time becomes null and a number becomes a double, so the member is present in
  // every entry that is returned.
  entry["deployed_at"] = deployed == value.end() || deployed->is_null() ? Json(nullptr) : Json(deployed->get<double>());
  return entry;
}

}  // namespace

asio::awaitable<std::optional<std::string>> publish_unavailable(AppState& st) {
  const auto server = server_url(st);
  auto token = co_await access_token(*st.client, *st.token_store, server);
  if (!token || !*token) co_return std::nullopt;
  // This request bypasses send_signed, so a 401 here ends as nothing instead of a refresh and a
  // second try.
  auto answer = co_await st.client->send(signed_request("GET", apps_address(server), **token));
  if (!answer || !is_success(answer->status)) co_return std::nullopt;
  const auto body = parsed_or_null(answer->body);
  if (!body.is_object()) co_return std::nullopt;
  auto enabled = body.find("enabled");
  // Only a literal false counts; a missing member, null or 0 gives no sentence.
  if (enabled != body.end() && enabled->is_boolean() && !enabled->get<bool>())
    co_return std::string(publishing_off_sentence);
  co_return std::nullopt;
}

asio::awaitable<std::expected<Json, std::string>> apps_list(AppState& st) {
  auto answer = co_await send_signed(st, "GET", apps_address(server_url(st)));
  if (!answer) co_return std::unexpected(answer.error());
  if (!is_success(answer->status)) co_return std::unexpected(std::string("Your published apps couldn't be listed just now"));
  auto body = parse_json_strict(answer->body);
  if (!body) co_return std::unexpected(std::string(answer_not_understood));
  Json apps = Json::array();
  // An object without `apps` lists as empty, but one whose `apps` is null or an object is refused
  // as not understood.
  if (body->is_object() && body->contains("apps")) apps = (*body)["apps"];
  if (!apps.is_array()) co_return std::unexpected(std::string(answer_not_understood));
  Json entries = Json::array();
  for (const auto& value : apps) {
    auto entry = app_entry(value);
    // One bad entry fails the whole list: with three apps and one lacking `url`, the caller gets
    // an error, not two apps.
    if (!entry) co_return std::unexpected(std::string(answer_not_understood));
    entries.push_back(std::move(*entry));
  }
  co_return entries;
}

asio::awaitable<std::expected<void, std::string>> app_delete(AppState& st, std::string id) {
  const auto server = server_url(st);
  // The id becomes part of the address, so it is checked before a request is built from it.
  if (!is_safe_id(id)) co_return std::unexpected(std::string("That isn't one of your apps"));
  auto answer = co_await send_signed(st, "DELETE", apps_address(server, "/" + id));
  if (!answer) co_return std::unexpected(answer.error());
  // 404 counts as done, since the app is already gone and the person has what they asked for.
  if (is_success(answer->status) || answer->status == 404) co_return std::expected<void, std::string>{};
  const auto body = parsed_or_null(answer->body);
  if (body.is_object()) {
    auto detail = body.find("detail");
    // The service's own text is preferred; without it the status is all there is to show.
    if (detail != body.end() && detail->is_string()) co_return std::unexpected(detail->get<std::string>());
  }
  co_return std::unexpected("The app couldn't be deleted (" + std::to_string(answer->status) + ")");
}

asio::awaitable<CommandResult> publish_unavailable_command(CommandContext& ctx) {
  auto sentence = co_await publish_unavailable(*ctx.st);
  co_return sentence ? Json(*sentence) : Json(nullptr);
}

asio::awaitable<CommandResult> apps_list_command(CommandContext& ctx) {
  auto listed = co_await apps_list(*ctx.st);
  if (!listed) co_return std::unexpected(CommandError(listed.error()));
  co_return std::move(*listed);
}

asio::awaitable<CommandResult> app_delete_command(CommandContext& ctx) {
  co_return to_response(co_await app_delete(*ctx.st, ctx.args.text("id")));
}

}  // namespace vorn
