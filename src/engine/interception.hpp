#pragma once
// Requests the browser paused for the engine's verdict: identified across redirects and across
// the two levels that pause them, refused at once, or let through only once the guard has
// judged their destination in a check of their own.
#include "engine/engine_state.hpp"

namespace vorn::engine {

// What classify_request decides.
enum class Verdict : std::uint8_t {
  spent = 0,
  not_get = 1,
  locked = 2,
  private_detail = 3,
  to_guard = 4,
  approved = 5,
  same_site_post = 6,
  not_web = 7,
  undecided = 255,
};

struct RequestFacts {
  std::optional<std::string> page_address;
  std::optional<std::string> body;
  std::string method;
  std::string url;
  std::string resource_type;  // lower case
  bool is_document = false;
  bool main_frame = false;
  bool approved_chain = false;  // a later hop of the approved submission
  std::vector<std::string> header_values;  // of the headers that go out with the request
  // A request of a page whose document holds nothing typed, for its own site, other than the
  // page's own navigation: a locked engine lets it load.
  bool untyped_own_site = false;
};

// Decides one new hop. Locked GETs may use up the allowed next address; allowed main-frame GETs
// of the current tab join the history.
Verdict classify_request(EngineState& state, Verdict early, const RequestFacts& facts);
Verdict early_verdict(EngineState& state, std::string_view url, std::string_view method, bool main_frame_pair,
                      std::string_view previous_host);
// The body of a paused request: empty without post data, nothing when it cannot be read.
std::optional<std::string> paused_post_data(const Json& request);

// Fetch.requestPaused at the request stage.
void handle_request_paused(EngineState& state, const std::string* session_id, const Json& params);
// The guard's judgement of a hop's destination, back on the loop; nothing when that check was dropped.
void handle_check_result(EngineState& state, std::uint64_t check, const std::string& key, std::size_t hop,
                         const std::optional<std::string>& refusal);
// The browser gave up the request (its page went on, its script aborted it): its check is dropped.
void request_cancelled(EngineState& state, std::string_view key);
// The tab's main frame shows the document `loader`: the checks of pages it left are dropped, and
// their held requests refused once that document stopped loading.
void page_left(EngineState& state, std::uint32_t tab_id, std::string_view loader);
// The tab's main frame stopped loading: the held requests of the pages it left are refused.
void answer_left_pages(EngineState& state, std::uint32_t tab_id);
// The tab went: its pages' checks are dropped.
void page_gone(EngineState& state, std::uint32_t tab_id);
// Expired request entries go, failing what they still hold.
void sweep_requests(EngineState& state);

// The address a browser asks the network for when told to go to `address`: its canonical form
// (lower-case host, "/" for an empty path, no default port) without the fragment; the text
// itself when it does not parse.
std::string request_address(std::string_view address);
// The place a refused navigation to `url` is noted under: its host and port as the guard judges them.
std::string navigation_target(std::string_view url);

// Where the browser connects for an address: its host as the browser sends it to the guard
// (lower case, international names in ASCII, numbers as the IPv4 address they spell) and its port.
struct Destination {
  std::string host;
  std::uint16_t port = 0;
  std::string target() const { return host + ":" + std::to_string(port); }
};
Destination destination_of(std::string_view address);

// An address the engine is about to open itself, host included: refused and noted as the
// browser's own request would be when it carries a private value. Asked before the guard judges
// the address, since judging looks its name up, and a host's name servers learn what it holds.
bool refuse_private_address(EngineState& state, const std::string& address);

// Before the engine itself navigates a tab: the one main-frame request that may pass a lock for
// the next 30 seconds, and the tab marked as loading a watched navigation. The navigation replaces
// whatever the page was doing: its own navigations waiting for a verdict are refused, keeping the
// page, and so are those it starts to other hosts until `navigation_taken` (the browser took it);
// the document it shows keeps its place the same way while the open's hold lives
// (TabRecord::answering_open), and goes where it asked once the open has answered.
void allow_next_address(EngineState& state, const std::string& address, std::uint32_t tab_id);
// The tab's page's navigations still waiting for a verdict, but the request `except`, are refused,
// the page kept as it is.
void refuse_waiting_navigations(EngineState& state, std::uint32_t tab_id, std::string_view except);
// The same at the end of an open's wait, once its document showed: the page's own navigation the
// answer keeps it from is put off (TabRecord::kept_navigation), not undone.
void keep_waiting_navigations(EngineState& state, std::uint32_t tab_id, std::string_view except);
// Every operation's last step: each navigation a page asked for while its open answered, and was
// kept from, is made now that no answer holds the page, if the page is still the one that asked.
void follow_kept_navigations(EngineState& state);
void navigation_taken(EngineState& state, std::uint32_t tab_id);

}  // namespace vorn::engine
