#include "engine/interception.hpp"

#include "core/encoding.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "engine/cdp_events.hpp"
#include "engine/document_gate.hpp"
#include "engine/request_checks.hpp"
#include "engine/response_stage.hpp"
#include "net/site_rules.hpp"
#include "engine/tabs.hpp"

#include <algorithm>

namespace vorn::engine {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t request_table_limit = 2048;
constexpr Duration request_life = 120s;
constexpr std::size_t hop_limit = 32;
constexpr std::size_t key_bytes_limit = 4096;
constexpr std::size_t method_bytes_limit = 32;
constexpr std::size_t post_body_limit = 64000;
constexpr std::size_t history_limit = 200;
constexpr std::size_t header_value_limit = 65536;
constexpr Duration allowed_next_life = 30s;
constexpr std::size_t spent_limit = 1000;

const Json& member(const Json& object, std::string_view key) {
  static const Json absent;
  if (!object.is_object()) return absent;
  auto found = object.find(key);
  return found == object.end() ? absent : *found;
}

std::optional<std::string> text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::string> devtools_id(const Json& value) {
  auto id = text(value);
  if (!id || id->empty() || id->size() > 256) return std::nullopt;
  return id;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

void add_history(EngineState& state, const std::string& url) {
  auto& history = state.policy.history;
  if (!history.empty() && history.back() == url) return;
  if (history.size() >= history_limit) history.pop_front();
  history.push_back(url);
}

// A pause the engine could not make out.
void fail_request(EngineState& state, const std::optional<std::string>& session_id, const std::string& request_id) {
  send_command(state, session_id ? &*session_id : nullptr, "Fetch.failRequest",
               Json{{"requestId", request_id}, {"errorReason", "BlockedByClient"}});
}

// "Aborted" keeps a page in place where "BlockedByClient" would replace it with an error page.
void fail_paused(EngineState& state, const PausedRequest& paused, std::string_view reason = "BlockedByClient") {
  answer_pause(state, paused.document_tab, paused.session_id, "Fetch.failRequest",
               Json{{"requestId", paused.request_id}, {"errorReason", reason}});
}

// The page's own referrer and cookies stay behind: the site hears only what the request itself says.
bool header_goes_out(std::string_view name) { return !same_letters(name, "referer") && !same_letters(name, "cookie"); }

// Whether a private value is in the text or in the value of a header that goes out.
bool carries_private_value(const std::string& text, const RequestFacts& facts, const std::vector<std::string>& values) {
  if (!find_private_values(text, values).empty()) return true;
  return std::any_of(facts.header_values.begin(), facts.header_values.end(),
                     [&](const std::string& value) { return !find_private_values(value, values).empty(); });
}

void continue_request(EngineState& state, const PausedRequest& paused, const Decision& decision,
                      std::string_view refusal = "BlockedByClient") {
  switch (decision.kind) {
    case Decision::Kind::pending:
      return;
    case Decision::Kind::fail:
      return fail_paused(state, paused, refusal);
    case Decision::Kind::go:
      break;
  }
  if (decision.plain)
    return answer_pause(state, paused.document_tab, paused.session_id, "Fetch.continueRequest",
                        Json{{"requestId", paused.request_id}});
  Json headers = Json::array();
  for (const auto& [name, value] : paused.headers)
    if (header_goes_out(name)) headers.push_back(Json{{"name", name}, {"value", value}});
  Json params = Json{{"requestId", paused.request_id}, {"headers", std::move(headers)}};
  if (decision.body) params["postData"] = base64_encode(*decision.body);
  answer_pause(state, paused.document_tab, paused.session_id, "Fetch.continueRequest", std::move(params));
}

void fail_held(EngineState& state, RequestEntry& entry) {
  for (auto& hop : entry.hops)
    for (const auto& paused : std::exchange(hop.held, {})) fail_paused(state, paused);
}

void remove_request(EngineState& state, const std::string& key) {
  auto entry = state.requests.find(key);
  if (entry == state.requests.end()) return;
  drop_request_checks(state, key);
  fail_held(state, entry->second);
  state.requests.erase(entry);
}

void note_refused_request(EngineState& state, std::string_view method, std::string_view url, std::string_view why,
                          bool hidden) {
  SiteRule rule = parse_site_rule(url);
  Json note = Json{{"method", first_characters(utf8_lossy(method), 16)},
                   {"host", first_characters(utf8_lossy(rule.host.value_or("")), 255)},
                   {"path", hidden ? std::string() : first_characters(utf8_lossy(rule.path), 60)},
                   {"why", why}};
  state.notes->with([&](NotesRecord& notes) {
    if (notes.held.size() >= notes_list_limit) ++notes.dropped;
    else notes.held.push_back(std::move(note));
  });
}

void note_untold_post(TabRecord& poster, std::string_view method, std::string_view url, bool hidden) {
  constexpr std::size_t untold_limit = 20;
  if (poster.untold_posts.size() >= untold_limit) return;
  SiteRule rule = parse_site_rule(url);
  Json note = Json{{"method", first_characters(utf8_lossy(method), 16)},
                   {"host", first_characters(utf8_lossy(rule.host.value_or("")), 255)},
                   {"path", hidden ? std::string() : first_characters(utf8_lossy(rule.path), 60)}};
  poster.untold_posts.push_back(UntoldPost{request_address(url), std::move(note)});
}

std::string_view why_of(Verdict verdict) {
  switch (verdict) {
    case Verdict::spent: return "spent";
    case Verdict::not_get: return "not_get";
    case Verdict::locked: return "locked";
    default: return "private_detail";
  }
}

// The destination the guard judges and refuses a request by: its host and port.
std::pair<std::string, std::uint16_t> rule_destination(const SiteRule& rule) {
  std::uint16_t port = rule.port && *rule.port != 0 ? *rule.port : (rule.scheme == "https" ? 443 : 80);
  return {rule.host.value_or(""), port};
}

void check_destination(EngineState& state, RequestHop& hop, const SiteRule& rule, PausedRequest paused,
                       const std::string& key, std::size_t hop_index, std::uint32_t page) {
  // A tab's own navigation never waits behind what any page asked for.
  const bool navigation = hop.tab.has_value();
  // Paused only after its page was left, it would hold one of the next page's places for a whole
  // lookup with nobody waiting for its answer.
  if (!navigation && of_left_page(state, key, page)) {
    hop.decision = Decision{Decision::Kind::fail, {}, false};
    return fail_paused(state, paused);
  }
  auto [host, port] = rule_destination(rule);
  if (state.locked()) state.guard->resolve_cache(host, port);
  hop.decision = Decision{Decision::Kind::pending, {}, false};
  hop.held.push_back(std::move(paused));
  start_request_check(state, RequestCheck{.key = key,
                                          .hop = hop_index,
                                          .host = std::move(host),
                                          .port = port,
                                          .page = navigation ? *hop.tab : page,
                                          .navigation = navigation});
}

// How the guard's refusal of a hop fails it. A tab's page that sent itself on while no operation
// watches the tab stays in place, whichever hop of its navigation is refused, as it does when its
// navigation is refused at once: an error page would take the page's workers from it, and a
// worker the page's worker started as the navigation went on may not even be attached yet; Chrome
// runs either at once, before its sockets are gone. (Chrome's renderer also stops answering while
// it ends a worker that still has hundreds of calls.) So does a page that sends itself on once the
// watched navigation's document shows (its navigation is another request than the one shown): the
// operation answers about that document, never about where its page went next. The watched
// navigation itself shows the error page its operation reads the refusal from.
std::string_view guard_refusal_of(EngineState& state, const std::string& key, const RequestHop& hop) {
  if (hop.page_kept) return "Aborted";
  const TabRecord* tab = hop.tab ? state.find_tab(*hop.tab) : nullptr;
  if (!tab) return "BlockedByClient";
  const bool pages_own = tab->watch == 2 || (tab->loader_id && *tab->loader_id != key);
  return pages_own ? "Aborted" : "BlockedByClient";
}

// When the browser hears of a dropped check's held request being refused: at once (keeping its
// page in place, or not), or once the next document of the tab whose page made it stopped loading.
enum class DroppedAnswer { blocked, page_kept, after_load };

// A dropped check's hop is decided as refused: its request is gone, or goes with it.
void fail_dropped(EngineState& state, const DroppedChecks& dropped, DroppedAnswer answer = DroppedAnswer::blocked,
                  std::uint32_t tab = 0) {
  for (const auto& [key, hop_index] : dropped) {
    auto entry = state.requests.find(key);
    if (entry == state.requests.end() || hop_index >= entry->second.hops.size()) continue;
    RequestHop& hop = entry->second.hops[hop_index];
    if (hop.decision.kind != Decision::Kind::pending) continue;
    hop.decision = Decision{Decision::Kind::fail, {}, false};
    hop.page_kept = answer == DroppedAnswer::page_kept;
    for (auto& paused : std::exchange(hop.held, {})) {
      if (answer == DroppedAnswer::after_load) state.left_requests.push_back(LeftRequest{tab, std::move(paused)});
      else fail_paused(state, paused, hop.page_kept ? "Aborted" : "BlockedByClient");
    }
  }
}

// A refused navigation of a tab's page, which the operation that acted on the page answers: unless
// the page went there on its own before, when no operation acted on it. A page's own timer trying
// the same refused place again while an act runs did not refuse the act.
void note_refused_navigation(EngineState& state, std::optional<std::uint32_t> tab_id, const std::string& url,
                             std::string_view why) {
  constexpr std::size_t own_refusals_limit = 32;
  constexpr std::size_t refused_navigations_limit = 32;
  TabRecord* tab = tab_id ? state.find_tab(*tab_id) : nullptr;
  if (!tab) return;
  std::string target = navigation_target(url);
  if (!tab->acted_at && tab->own_refusals.size() < own_refusals_limit) tab->own_refusals.insert(target);
  if (tab->acted_at && tab->own_refusals.contains(target)) return;
  ++tab->navigations_refused;
  tab->last_refused_navigation = Refusal{std::move(target), std::string(why)};
  if (tab->refused_navigations.size() >= refused_navigations_limit) tab->refused_navigations.pop_front();
  tab->refused_navigations.push_back(RefusedNavigation{*tab->last_refused_navigation, tab->navigations_refused});
}

// While the engine's own navigation of the tab is under way, a navigation of its page to another
// host is the page's own (a timer, a refresh, a script): it would take the open's place, so it is
// refused at once, keeping the page for the open to replace. Once the open's document showed, its
// navigations to another host (which the guard judges, a lookup that may never answer) are
// refused the same way until the open has answered, and made then (`keep_for_answer`): the
// answer is that document, and Chrome answers no call in a page while a navigation of it is under
// way. Its own host's pages go through, as they do during the open, and a post it sends is held
// and told as ever.
enum class OpenHolds { nothing, replaced, kept };
OpenHolds open_holds_page(const TabRecord& tab, const std::string& url, const std::string& method) {
  const std::string host = normalize_host(destination_of(url).host);
  if (auto open = tab.answering_open.lock(); open && open->document == tab.documents_shown &&
                                             (method == "GET" || method == "HEAD") && host != open->host)
    return OpenHolds::kept;
  return tab.opening && host != *tab.opening ? OpenHolds::replaced : OpenHolds::nothing;
}

// A navigation the page asked for while its open answers is its own act, only put off: the
// answer's sake never undoes it. One the document shown never asked for is not its act (the page
// it replaced asked just before it went), and a post is not made again: it was held and told.
void keep_for_answer(TabRecord& tab, const std::string& url, const std::string& method) {
  if (method == "GET" && tab.asked_places.contains(url.substr(0, url.find('#'))))
    tab.kept_navigation = KeptNavigation{url, tab.documents_shown};
}

// The page whose form a tab's main-frame post is: the page that opened the tab, while the tab
// shows nothing of its own yet (a form sent to a new tab), else the tab's own.
TabRecord* form_page(EngineState& state, TabRecord& tab) {
  TabRecord* opener = tab.opened_by ? state.find_tab(*tab.opened_by) : nullptr;
  return opener ? opener : &tab;
}

std::vector<std::pair<std::string, std::string>> paused_headers(const Json& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!headers.is_object()) return out;
  for (const auto& [name, value] : headers.items())
    if (value.is_string() && value.get_ref<const std::string&>().size() < header_value_limit)
      out.emplace_back(name, value.get<std::string>());
  return out;
}

}  // namespace

std::optional<std::string> paused_post_data(const Json& request) {
  const Json& entries = member(request, "postDataEntries");
  const Json& data = member(request, "postData");
  if (member(request, "hasPostData") != Json(true) && data.is_null() && entries.is_null()) return std::string();
  if (entries.is_array()) {
    std::string body;
    for (const auto& entry : entries) {
      auto encoded = text(member(entry, "bytes"));
      if (!encoded) return std::nullopt;
      auto bytes = base64_decode(*encoded);
      if (!bytes) return std::nullopt;
      body.append(bytes->begin(), bytes->end());
      if (body.size() > post_body_limit + 1) break;
    }
    return body;
  }
  return text(data);
}

Verdict early_verdict(EngineState& state, std::string_view url, std::string_view method, bool main_frame_pair,
                      std::string_view previous_host) {
  if (!state.locked() || state.handed) return Verdict::undecided;
  SiteRule rule = parse_site_rule(url);
  std::string address(url);
  if (!is_web_address(rule) || method != "GET" || !rule.host || *rule.host != previous_host)
    return Verdict::undecided;
  if (state.policy.current_tab_address && main_frame_pair) add_history(state, address);
  return Verdict::to_guard;
}

Verdict classify_request(EngineState& state, Verdict early, const RequestFacts& facts) {
  if (early != Verdict::undecided) return early;
  auto& policy = state.policy;
  if (!is_web_address(parse_site_rule(facts.url))) return Verdict::not_web;
  bool current_main = policy.current_tab_address && facts.main_frame;
  // A second send to where an approved form went is held; reading that address is no send.
  bool spent = facts.method != "GET" && facts.method != "HEAD" && policy.spent.contains(facts.url);
  if (state.handed) {
    if (spent) return Verdict::spent;
    if (current_main && facts.method == "GET") add_history(state, facts.url);
    return Verdict::to_guard;
  }
  if (spent) return Verdict::spent;
  if (facts.method == "POST") {
    bool allowed = (facts.resource_type == "xhr" || facts.resource_type == "fetch") && !state.locked() &&
                   !state.lock_pending && !state.handed_ever && !facts.is_document && policy.current_tab_address &&
                   facts.page_address && same_site(*facts.page_address, facts.url) && facts.body &&
                   facts.body->size() <= post_body_limit &&
                   !carries_private_value(facts.url + " " + utf8_lossy(*facts.body), facts, policy.private_values);
    return allowed ? Verdict::same_site_post : Verdict::not_get;
  }
  if (facts.method != "GET" && facts.method != "HEAD") return Verdict::not_get;
  // Locked or not, nothing the engine lets through carries a private value; the approved post's
  // own redirects only bring back what the site was approved to get.
  if (!facts.approved_chain && carries_private_value(facts.url, facts, policy.private_values))
    return Verdict::private_detail;
  if (!state.locked()) {
    if (current_main && facts.method == "GET") add_history(state, facts.url);
    return Verdict::to_guard;
  }
  bool allowed_next = policy.allowed_next && current_main && *policy.allowed_next == request_address(facts.url) &&
                      state.now() < policy.allowed_next_until;
  if (!allowed_next) {
    // Nothing typed can reach such a request: it comes from the page's markup, not from a
    // document something was typed into, and the page's scripts are stopped.
    if (facts.untyped_own_site) return Verdict::to_guard;
    return Verdict::locked;
  }
  policy.allowed_next.reset();
  if (facts.method == "GET") add_history(state, facts.url);
  return Verdict::to_guard;
}

void sweep_requests(EngineState& state) {
  Instant now = state.now();
  while (!state.request_order.empty()) {
    auto entry = state.requests.find(state.request_order.front());
    if (entry != state.requests.end() && entry->second.expiry > now) break;
    if (entry != state.requests.end()) remove_request(state, entry->first);
    state.request_order.pop_front();
  }
}

void handle_request_paused(EngineState& state, const std::string* session_id, const Json& params) {
  if (!member(params, "responseStatusCode").is_null() || !member(params, "responseErrorReason").is_null())
    return handle_response_paused(state, session_id, params);
  auto request_id = devtools_id(member(params, "requestId"));
  if (!request_id) return;
  std::optional<std::string> session = session_id ? std::optional<std::string>(*session_id) : std::nullopt;
  const Json& request = member(params, "request");
  auto url = text(member(request, "url"));
  auto method = text(member(request, "method"));
  if (!url || !method) return fail_request(state, session, *request_id);
  auto headers = paused_headers(member(request, "headers"));
  for (const auto& [name, value] : headers)
    if (same_letters(name, "service-worker")) return fail_request(state, session, *request_id);
  auto frame_id = text(member(params, "frameId")).value_or("");
  auto network_id = devtools_id(member(params, "networkId"));
  std::string key = network_id.value_or(frame_id + "|" + *method + "|" + *url);
  if (key.size() > key_bytes_limit || method->size() > method_bytes_limit)
    return fail_request(state, session, *request_id);
  if (session && !network_id) note_unannounced_request(state, key, *session);

  sweep_requests(state);
  if (!state.requests.contains(key)) {
    note_page_reaction(state, session ? &*session : nullptr, frame_id);
    while (state.requests.size() > request_table_limit - 1 && !state.request_order.empty()) {
      remove_request(state, state.request_order.front());
      state.request_order.pop_front();
    }
    state.requests[key].expiry = state.now() + request_life;
    state.request_order.push_back(key);
    keep_request_document(state, key, state.requests[key]);
  }
  RequestEntry& entry = state.requests[key];
  std::size_t hop_index = session ? entry.session_pauses++ : entry.browser_pauses++;
  RequestFacts facts;
  for (const auto& [name, value] : headers)
    if (header_goes_out(name)) facts.header_values.push_back(value);
  PausedRequest paused{session, *request_id, std::move(headers)};
  if (same_letters(text(member(params, "resourceType")).value_or(""), "document"))
    paused.document_tab = requesting_page(state, frame_id, session);

  // The page may give up a hop before the browser's own interception sees it: an https attempt
  // the browser falls back from to http when its answer takes a few seconds (a slow name, say).
  // The browser's pauses then go on with the next hop that asks for the same address.
  if (!session && hop_index < entry.hops.size()) {
    auto next = std::find_if(entry.hops.begin() + static_cast<std::ptrdiff_t>(hop_index), entry.hops.end(),
                             [&](const RequestHop& hop) { return hop.url == *url && hop.method == *method; });
    if (next != entry.hops.end()) {
      hop_index = static_cast<std::size_t>(next - entry.hops.begin());
      entry.browser_pauses = hop_index + 1;
    }
  }
  if (hop_index < entry.hops.size()) {
    RequestHop& hop = entry.hops[hop_index];
    if (hop.url != *url || hop.method != *method)
      return fail_paused(state, paused);
    if (hop.decision.kind == Decision::Kind::pending) return hop.held.push_back(std::move(paused));
    return continue_request(state, paused, hop.decision, guard_refusal_of(state, key, hop));
  }
  if (hop_index >= hop_limit || hop_index > entry.hops.size())
    return fail_paused(state, paused);

  const RequestHop* previous = hop_index > 0 ? &entry.hops[hop_index - 1] : nullptr;
  SiteRule rule = parse_site_rule(*url);
  facts.method = *method;
  facts.url = *url;
  for (char c : text(member(params, "resourceType")).value_or(""))
    facts.resource_type.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  facts.is_document = facts.resource_type == "document";
  TabRecord* current = state.current();
  facts.main_frame = facts.is_document && current && current->main_frame_id == frame_id;
  facts.body = (*method == "GET" || *method == "HEAD") ? std::optional<std::string>(std::string()) : paused_post_data(request);
  state.policy.current_tab_address.reset();
  if (current) state.policy.current_tab_address = current->address;
  if (auto frame = state.frames.find(frame_id); frame != state.frames.end() && current &&
                                                frame->second.tab_id == current->id &&
                                                same_site(*state.policy.current_tab_address, frame->second.address))
    facts.page_address = frame->second.address;

  if (auto frame = state.frames.find(frame_id); frame != state.frames.end()) {
    const TabRecord* page = state.find_tab(frame->second.tab_id);
    facts.untyped_own_site = page && !page->may_hold_typed && !(facts.is_document && page->main_frame_id == frame_id) &&
                             same_site(page->address, *url);
  }

  if (hop_index == 0 && facts.is_document)
    for (auto& tab : state.tabs)
      if (OpenHolds held = tab.main_frame_id == frame_id ? open_holds_page(tab, *url, *method) : OpenHolds::nothing;
          held != OpenHolds::nothing) {
        if (held == OpenHolds::kept) keep_for_answer(tab, *url, *method);
        RequestHop refused{.url = *url, .method = *method, .host = rule.host.value_or(""), .page_kept = true};
        entry.hops.push_back(std::move(refused));
        return fail_paused(state, paused, "Aborted");
      }

  const auto& approved = state.approved_send;
  facts.approved_chain = hop_index > 0 && approved && approved->submission.request_key == key;
  Verdict verdict = Verdict::undecided;
  const std::optional<std::uint32_t> form_tab = current ? std::optional(form_page(state, *current)->id) : std::nullopt;
  if (hop_index == 0 && facts.main_frame &&
      decode_form_post(approved ? &approved->submission : nullptr, form_tab, request)) {
    state.approved_send->submission.request_key = key;
    state.approved_send->url = *url;
    // The page's scripts did their part: the page it answers with loads with scripts stopped.
    if (auto running = std::exchange(state.approved_send->scripts_running, std::nullopt)) refreeze_page(state, *running);
    verdict = Verdict::approved;
  } else {
    if (hop_index == 0 && facts.main_frame && approved && !approved->submission.request_key &&
        form_tab == approved->submission.tab) {
      state.approved_send->unmatched = true;
      if (drops_only_the_button(&approved->submission, form_tab, request)) state.approved_send->button_dropped = true;
    }
    Verdict early = Verdict::undecided;
    // A same-host redirect passes a lock on its own, but not with a private value: that is for
    // classify_request to refuse.
    bool may_carry = facts.approved_chain || !carries_private_value(*url, facts, state.policy.private_values);
    if (previous && previous->decision.kind == Decision::Kind::go && may_carry)
      early = early_verdict(state, *url, *method, facts.main_frame && previous->main_frame, previous->host);
    verdict = classify_request(state, early, facts);
  }

  RequestHop hop;
  hop.url = *url;
  hop.method = *method;
  hop.host = rule.host.value_or("");
  hop.main_frame = facts.main_frame;
  // The tab whose page this document would replace, current or not: its navigation waits for this.
  if (facts.is_document)
    for (const auto& tab : state.tabs)
      if (tab.main_frame_id == frame_id) hop.tab = tab.id;
  // A page sending its tab on every few milliseconds would otherwise leave a held navigation
  // behind each time, and its tab would look busy for as long as their names take to fail.
  if (hop.tab && hop_index == 0) fail_dropped(state, drop_superseded_navigation_checks(state, *hop.tab, key));
  // Wherever a watched navigation's document goes on to (a redirect, a refresh, the page's own
  // navigation), the guard's refusal of that place is the navigation's answer.
  if (const TabRecord* tab = hop.tab ? state.find_tab(*hop.tab) : nullptr; tab && tab->watch != 2) {
    auto [host, port] = rule_destination(rule);
    state.notes->with([&](NotesRecord& notes) { watch_refusals_also(notes.refusals, host + ":" + std::to_string(port)); });
  }
  // A refused navigation of a tab's page leaves the page as it was, with what was typed into it,
  // whether or not its tab is the current one (a pop-up takes that from it). Replaced by an error
  // page, it would lose its workers to the new document: Chrome takes them from their sessions as
  // the error page comes, a worker the page started in the same moment may not even be attached
  // yet, and either runs at once, before its sockets are gone. A later hop is failed as the
  // guard's refusal of it would be.
  const std::string_view refusal = hop.tab && hop_index == 0 ? "Aborted" : guard_refusal_of(state, key, hop);
  const std::uint32_t page = requesting_page(state, frame_id, session);
  switch (verdict) {
    case Verdict::spent:
    case Verdict::not_get:
    case Verdict::locked:
    case Verdict::private_detail:
      if (verdict == Verdict::locked && facts.main_frame) ++current->lock_refusals;
      // A tab's post is held whether or not the tab is current (a pop-up its page opened may be).
      if (TabRecord* from = hop.tab ? state.find_tab(*hop.tab) : nullptr;
          from && verdict != Verdict::locked && *method != "GET" && *method != "HEAD") {
        TabRecord* poster = form_page(state, *from);
        ++poster->held_posts;
        auto& posted = poster->posted_by_browser;
        if (posted.size() < 20 && std::ranges::find(posted, request_address(*url)) == posted.end())
          posted.push_back(request_address(*url));
        note_untold_post(*poster, *method, *url, frame_is_private(state, frame_id));
        // A tab opened only to carry the post is left empty: it goes, and its opener is current again.
        if (poster != from) {
          send_command(state, nullptr, "Target.closeTarget", Json{{"targetId", from->target_id}});
          state.current_tab = poster->id;
        }
      }
      note_refused_request(state, *method, *url, why_of(verdict), frame_is_private(state, frame_id));
      // A post is held rather than refused: what becomes of it is told by its form's own answers.
      if (*method == "GET" || *method == "HEAD") note_refused_navigation(state, hop.tab, *url, why_of(verdict));
      fail_paused(state, paused, refusal);
      break;
    case Verdict::approved:
      hop.approved = true;
      check_destination(state, hop, rule, std::move(paused), key, hop_index, page);
      break;
    case Verdict::to_guard:
    case Verdict::same_site_post:
      if (verdict == Verdict::same_site_post) {
        hop.kept_body = facts.body;
        if (TabRecord* poster = state.find_tab(page)) ++poster->posts_let_through;
      }
      check_destination(state, hop, rule, std::move(paused), key, hop_index, page);
      break;
    default:
      fail_paused(state, paused, refusal);
  }
  entry.hops.push_back(std::move(hop));
}

bool refuse_private_address(EngineState& state, const std::string& address) {
  if (find_private_values(address, state.policy.private_values).empty()) return false;
  note_refused_request(state, "GET", address, why_of(Verdict::private_detail), false);
  return true;
}

void request_cancelled(EngineState& state, std::string_view key) {
  fail_dropped(state, drop_request_checks(state, key));
}

void page_left(EngineState& state, std::uint32_t tab_id, std::string_view loader) {
  fail_dropped(state, drop_left_page_checks(state, tab_id, loader), DroppedAnswer::after_load, tab_id);
  // Tabs whose documents never stop loading keep no more of them than the request table holds.
  auto& left = state.left_requests;
  if (left.size() <= request_table_limit) return;
  const auto oldest = left.begin() + static_cast<std::ptrdiff_t>(left.size() - request_table_limit);
  for (auto it = left.begin(); it != oldest; ++it) fail_paused(state, it->paused);
  left.erase(left.begin(), oldest);
}

void answer_left_pages(EngineState& state, std::uint32_t tab_id) {
  std::erase_if(state.left_requests, [&](const LeftRequest& left) {
    if (left.tab != tab_id) return false;
    fail_paused(state, left.paused);
    return true;
  });
}

void page_gone(EngineState& state, std::uint32_t tab_id) {
  answer_left_pages(state, tab_id);
  fail_dropped(state, drop_page_checks(state, tab_id));
}

// The host as the browser will send it to the guard, so that the guard's refusals of it are
// recognised.
Destination destination_of(std::string_view address) {
  if (auto url = parse_url(address); url && url->host && (url->scheme == "http" || url->scheme == "https"))
    return Destination{*url->host, url->port.value_or(url->scheme == "https" ? 443 : 80)};
  auto [host, port] = rule_destination(parse_site_rule(address));
  return Destination{std::move(host), port};
}

std::string navigation_target(std::string_view url) {
  auto [host, port] = rule_destination(parse_site_rule(url));
  return first_characters(host + ":" + std::to_string(port), 200);
}

std::string request_address(std::string_view address) {
  auto url = parse_url(address);
  if (!url) return std::string(address);
  url->fragment.reset();
  return url->href();
}

void allow_next_address(EngineState& state, const std::string& address, std::uint32_t tab_id) {
  state.policy.allowed_next = request_address(address);
  state.policy.allowed_next_until = state.now() + allowed_next_life;
  TabRecord* tab = state.find_tab(tab_id);
  if (!tab) return;
  tab->opening = normalize_host(destination_of(address).host);
  tab->acted_at.reset();
  refuse_waiting_navigations(state, tab_id, {});
  tab->response_status.reset();
  tab->loading = true;
  tab->last_change = state.now();
  tab->watch = page_differs(*tab) ? 1 : 0;
  tab->loader_id.reset();
}

void refuse_waiting_navigations(EngineState& state, std::uint32_t tab_id, std::string_view except) {
  fail_dropped(state, drop_superseded_navigation_checks(state, tab_id, except), DroppedAnswer::page_kept);
}

void keep_waiting_navigations(EngineState& state, std::uint32_t tab_id, std::string_view except) {
  DroppedChecks dropped = drop_superseded_navigation_checks(state, tab_id, except);
  TabRecord* tab = state.find_tab(tab_id);
  auto open = tab ? tab->answering_open.lock() : nullptr;
  if (open && open->document == tab->documents_shown)
    for (const auto& [key, hop_index] : dropped)
      if (auto entry = state.requests.find(key); entry != state.requests.end() && !entry->second.hops.empty())
        keep_for_answer(*tab, entry->second.hops.front().url, entry->second.hops.front().method);
  fail_dropped(state, dropped, DroppedAnswer::page_kept);
}

void follow_kept_navigations(EngineState& state) {
  for (auto& tab : state.tabs) {
    if (!tab.kept_navigation || !tab.answering_open.expired()) continue;
    KeptNavigation kept = *std::exchange(tab.kept_navigation, std::nullopt);
    if (kept.document != tab.documents_shown) continue;
    send_command(state, &tab.session_id, "Page.navigate", Json{{"url", kept.url}});
    // Under way from now: the next operation waits for it as for the engine's own, rather than
    // reading a page that Chrome answers no call in until the navigation ends.
    tab.loading = true;
    tab.last_change = state.now();
  }
}

void navigation_taken(EngineState& state, std::uint32_t tab_id) {
  if (TabRecord* tab = state.find_tab(tab_id)) tab->opening.reset();
}

void handle_check_result(EngineState& state, std::uint64_t check, const std::string& key, std::size_t hop_index,
                         const std::optional<std::string>& refusal) {
  if (!end_request_check(state, check)) return;
  auto entry = state.requests.find(key);
  if (entry == state.requests.end() || hop_index >= entry->second.hops.size()) return;
  RequestHop& hop = entry->second.hops[hop_index];
  if (hop.decision.kind != Decision::Kind::pending) return;
  if (refusal) hop.decision = Decision{Decision::Kind::fail, {}, false};
  else hop.decision = Decision{Decision::Kind::go, std::exchange(hop.kept_body, std::nullopt), hop.approved};
  if (refusal) {
    auto [host, port] = rule_destination(parse_site_rule(hop.url));
    state.notes->with([&](NotesRecord& notes) { note_refusal(notes.refusals, host + ":" + std::to_string(port), *refusal); });
    note_refused_navigation(state, hop.tab, hop.url, refusal_reason(*refusal));
  }
  if (hop_index == 0 && hop.approved && state.approved_send && state.approved_send->submission.request_key == key) {
    ApprovedSend& send = *state.approved_send;
    if (refusal) {
      send.outcome_detail = "address_refused";
    } else {
      send.gone_out = true;
      add_history(state, hop.url);
      if (state.policy.spent.size() < spent_limit) state.policy.spent.insert(hop.url);
      state.notify(Json{{"event", "sent"}, {"approval", send.approval_id}});
    }
  }
  const std::string_view failure = guard_refusal_of(state, key, hop);
  for (const auto& paused : std::exchange(hop.held, {})) continue_request(state, paused, hop.decision, failure);
}

}  // namespace vorn::engine
