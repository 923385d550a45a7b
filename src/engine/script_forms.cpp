/*
 * Tells whether a page's script listens for a form's submit event, by asking the browser over
 * DevTools. form_sent_by_script hands the form's ref to chain_listens, which finds the frame's
 * script world, lets inspect_chain gather the nodes and query their listeners, then releases the
 * remote objects. The answer has three outcomes: true, false, or an error when the browser's
 * replies don't settle it, so a failed call isn't mistaken for "no listener".
 */
#include "engine/script_forms.hpp"

#include "engine/page_scripts.hpp"

namespace vorn::engine {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Calls that create remote objects here pass this group, so that the single release in
// chain_listens frees them together. A new call that leaves objects behind needs it too.
constexpr std::string_view object_group = "vorn-form-chain";

// Walks nested keys and gives null for a failed call or a missing step. The pointer leads into
// `answer`, so it's good only while that result lives unchanged.
const Json* member(const CallResult& answer, std::initializer_list<const char*> path) {
  if (!answer) return nullptr;
  const Json* at = &*answer;
  for (const char* key : path) {
    if (!at->is_object() || !at->contains(key)) return nullptr;
    at = &(*at)[key];
  }
  return at;
}

std::optional<std::string> object_id(const CallResult& answer, std::initializer_list<const char*> path) {
  const Json* id = member(answer, path);
  if (!id || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// Whether the object (of the page's own world) has a listener for `type`; nothing when it can't be told.
asio::awaitable<std::optional<bool>> listens_for(const EngineHandle& engine, const std::string& session,
                                                 const std::string& id, std::string_view type) {
  const Json params{{"objectId", id}};
  CallResult listeners = co_await devtools_call(engine, &session, "DOMDebugger.getEventListeners", params, call_deadline);
  const Json* list = member(listeners, {"listeners"});
  // No list means the question went unanswered, which callers must keep apart from an empty list,
  // the real "no".
  if (!list || !list->is_array()) co_return std::nullopt;
  for (const auto& listener : *list)
    if (listener.is_object() && listener.value("type", "") == type) co_return true;
  co_return false;
}

// The same node as an object of the page's own world: listeners are reported only to their world.
asio::awaitable<std::optional<std::string>> in_page_world(const EngineHandle& engine, const std::string& session,
                                                          const std::string& id) {
  const Json describe{{"objectId", id}};
  CallResult described = co_await devtools_call(engine, &session, "DOM.describeNode", describe, call_deadline);
  // The backend node id names the node itself and not one world's handle to it, so it can carry
  // the node from the chain script's world to the page's.
  const Json* backend = member(described, {"node", "backendNodeId"});
  if (!backend || !backend->is_number_integer()) co_return std::nullopt;
  const Json resolve{{"backendNodeId", *backend}, {"objectGroup", object_group}};
  CallResult resolved = co_await devtools_call(engine, &session, "DOM.resolveNode", resolve, call_deadline);
  co_return object_id(resolved, {"object", "objectId"});
}

// The chain script answers [whether only its first node counts, whether a handler attribute on it
// takes `type`, its nodes...]: whether any of them, or the window, listens for `type`.
asio::awaitable<Step<bool>> inspect_chain(const EngineHandle& engine, const Place& place, std::int64_t world,
                                          const Json& argument, std::string_view type) {
  const std::string& session = place.session_id;
  const OpError unknown = OpError::with_detail("check_failed", "listeners");
  // The array has to stay in the browser as a handle: returned by value, its nodes would lose the
  // object ids needed below.
  const Json chain_call{{"functionDeclaration", form_chain_script()},
                        {"executionContextId", world},
                        {"arguments", Json::array({Json{{"value", argument}}})},
                        {"objectGroup", object_group},
                        {"returnByValue", false}};
  CallResult chain = co_await devtools_call(engine, &session, "Runtime.callFunctionOn", chain_call, call_deadline);
  // A script that throws still yields a successful call, with the exception told inside the
  // answer.
  if (!chain || member(chain, {"exceptionDetails"})) co_return std::unexpected(unknown);
  auto chain_id = object_id(chain, {"result", "objectId"});
  if (!chain_id) co_return false;  // nothing the page's scripts could have taken
  const Json properties_call{{"objectId", *chain_id}, {"ownProperties", true}};
  CallResult properties = co_await devtools_call(engine, &session, "Runtime.getProperties", properties_call, call_deadline);
  const Json* entries = member(properties, {"result"});
  if (!entries || !entries->is_array()) co_return std::unexpected(unknown);
  constexpr std::size_t first_node = 2;  // after the two flags
  // One slot per property is more than enough, since the flags and "length" are counted too: two
  // flags and three nodes give six slots, of which three are filled.
  std::vector<std::string> nodes(entries->size());
  std::optional<bool> flags[first_node];
  for (const auto& entry : *entries) {
    std::string name = entry.value("name", "");
    // Keeps array indexes and passes over names such as "length". The three-digit limit also means
    // std::stoul can't overflow.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 3) continue;
    std::size_t index = std::stoul(name);
    const Json& value = entry.contains("value") ? entry["value"] : Json();
    if (!value.is_object()) continue;
    if (index < first_node && value.contains("value") && value["value"].is_boolean())
      flags[index] = value["value"].get<bool>();
    else if (index >= first_node && index - first_node < nodes.size() && value.contains("objectId") &&
             value["objectId"].is_string())
      nodes[index - first_node] = value["objectId"].get<std::string>();
  }
  // Drops the spare slots while keeping the chain's order, which the loop below relies on to ask
  // the first node first.
  std::erase(nodes, std::string());
  if (!flags[0] || !flags[1] || nodes.empty()) co_return std::unexpected(unknown);
  const bool named = *flags[0];
  // A handler attribute settles it without asking for listeners, whether or not only the first
  // node counts.
  if (*flags[1]) co_return true;

  // The form's own listener, then (for a form naming nothing) any above it and on the window.
  for (std::size_t i = 0; i < nodes.size() && (i == 0 || !named); ++i) {
    // The first listener found ends the search, and so does the first node that can't be checked:
    // going on past it could end in a false "no".
    auto own = co_await in_page_world(engine, session, nodes[i]);
    if (!own) co_return std::unexpected(unknown);
    auto listens = co_await listens_for(engine, session, *own, type);
    if (!listens) co_return std::unexpected(unknown);
    if (*listens) co_return true;
  }
  if (named) co_return false;
  // The window is no DOM node, so in_page_world can't fetch it; evaluating its name gives the
  // handle instead.
  const Json window_call{{"expression", "window"}, {"objectGroup", object_group}};
  CallResult window = co_await devtools_call(engine, &session, "Runtime.evaluate", window_call, call_deadline);
  auto window_id = object_id(window, {"result", "objectId"});
  if (!window_id) co_return std::unexpected(unknown);
  auto listens = co_await listens_for(engine, session, *window_id, type);
  if (!listens) co_return std::unexpected(unknown);
  co_return *listens;
}

}  // namespace

namespace {

// The references and the `type` view are used across suspensions, so what they refer to must live
// until this finishes. form_sent_by_script ensures that for its own argument and literal by
// awaiting in place.
asio::awaitable<Step<bool>> chain_listens(const EngineHandle& engine, const Place& place, const Json& argument,
                                          std::string_view type) {
  auto world = co_await page_world(engine, place.session_id, place.frame_id);
  if (!world) co_return std::unexpected(OpError::with_detail("check_failed", "no_world"));
  // Held in a variable, not returned at once, so that errors pass through the release below as
  // well.
  auto owned = co_await inspect_chain(engine, place, *world, argument, type);
  // The objects were made for this question only; they go whatever the answer.
  const Json release{{"objectGroup", object_group}};
  // A failed release changes nothing about the answer already found, so its result is ignored.
  CallResult released = co_await devtools_call(engine, &place.session_id, "Runtime.releaseObjectGroup", release, call_deadline);
  (void)released;
  co_return owned;
}

}  // namespace

asio::awaitable<Step<bool>> form_sent_by_script(const EngineHandle& engine, const Place& place, std::uint64_t ref) {
  const Json argument{{"ref", ref}};
  co_return co_await chain_listens(engine, place, argument, "submit");
}

}  // namespace vorn::engine
