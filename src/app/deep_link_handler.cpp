/*
 * Sorts each delivered link into one of three outcomes: the return of a pending account connect,
 * the return of a pending single sign-on, or a page to show. on_deep_link tries them in that order
 * and stops at the first that claims the link; a link that fits none is dropped. Both returns must
 * match the `state` of a recent hand-shake, whose copy then goes with the code to a hook, so the
 * hooks have to be filled before links arrive.
 */
#include "app/deep_link_handler.hpp"

#include "account/pending.hpp"
#include "core/json.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/deep_link.hpp"
#include "ground/events.hpp"

namespace vorn {
namespace {

constexpr std::size_t error_characters = 300;

// An empty value counts as missing, so `error=&code=abc` is treated as a success with code abc.
std::optional<std::string> present(const std::map<std::string, std::string>& query, const std::string& name) {
  auto found = query.find(name);
  if (found == query.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

// Returns a copy, which stays usable after the slot is reset. An expired hand-shake reads as none
// but is left in the slot.
std::optional<PendingSignIn> recent(Locked<std::optional<PendingSignIn>>& slot) {
  return slot.with([](std::optional<PendingSignIn>& pending) -> std::optional<PendingSignIn> {
    if (pending && still_pending(pending->started)) return pending;
    return std::nullopt;
  });
}

bool is_sign_on_return(const Url& url) {
  if (url.host == "auth") return true;
  std::string_view path = url.path;
  while (path.starts_with('/')) path.remove_prefix(1);
  return path.starts_with("auth");
}

// True when the link was the return of the pending account connect.
bool completed_connect(App& app, AppState& st, const std::string& link) {
  auto pending = recent(st.pending->connect);
  if (!pending) return false;
  const auto url = parse_url(link);
  if (!url || url->scheme != "vorn" || url->host != "connected") return false;
  const auto query = deep_link_query(*url);
  const auto state = query.find("state");
  // Compared before `error` or `code` is read, so a link from another hand-shake cannot end this
  // one.
  if (state == query.end() || state->second != pending->app_state) return false;
  if (const auto error = present(query, "error")) {
    st.pending->connect.with([](auto& slot) { slot.reset(); });
    emit(app, "account-connected", Json{{"error", first_characters(*error, error_characters)}});
    return true;
  }
  if (const auto code = present(query, "code")) {
    // Cleared before the hook runs, so a second delivery of the link finds no connect to complete.
    st.pending->connect.with([](auto& slot) { slot.reset(); });
    if (deep_link_hooks().finish_connect) deep_link_hooks().finish_connect(app, std::move(*pending), *code);
    return true;
  }
  return false;
}

// True when the link was the return of the pending single sign-on.
bool completed_sign_on(App& app, AppState& st, const std::string& link) {
  const auto& hooks = deep_link_hooks();
  auto pending = recent(st.pending->sso);
  if (!pending) return false;
  const auto url = parse_url(link);
  if (!url || url->scheme != "vorn" || !is_sign_on_return(*url)) return false;
  const auto query = deep_link_query(*url);
  const auto state = present(query, "state");
  if (!state || *state != pending->app_state) return false;
  if (const auto error = present(query, "error")) {
    st.pending->sso.with([](auto& slot) { slot.reset(); });
    emit(app, "auth-changed", Json{{"status", "error"}, {"error", first_characters(*error, error_characters)}});
    return true;
  }
  if (const auto code = present(query, "code")) {
    if (hooks.finish_sso) hooks.finish_sso(app, std::move(*pending), *code);
    return true;
  }
  return false;
}

}  // namespace

DeepLinkHooks& deep_link_hooks() {
  static DeepLinkHooks hooks;
  return hooks;
}

std::string deep_link_payload(std::span<const std::string> links) {
  return dump_compact(Json(std::vector<std::string>(links.begin(), links.end())));
}

void on_deep_link(App& app, std::string_view payload, const std::function<void()>& bring_main_forward) {
  const auto parsed = parse_json_strict(payload);
  if (!parsed || !parsed->is_array()) return;
  // Checks the whole list before acting on it: `["vorn:a", 3]` handles neither entry.
  for (const Json& entry : *parsed) {
    if (!entry.is_string()) return;
  }
  for (const Json& entry : *parsed) {
    const std::string link = entry.get<std::string>();
    if (bring_main_forward) bring_main_forward();
    AppState* st = app.state();
    // With no state the window has still come forward, but the link goes no further.
    if (!st) continue;
    if (completed_connect(app, *st, link) || completed_sign_on(app, *st, link)) continue;
    if (const auto page = parse_deep_link(link)) {
      emit(app, "deep-link", Json{{"section", page->section}, {"id", page->id ? Json(*page->id) : Json(nullptr)}});
    }
  }
}

}  // namespace vorn
