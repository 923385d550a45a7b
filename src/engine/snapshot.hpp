#pragma once
// The numbered reading of a page: controls rebuilt into fixed records, their fingerprints kept
// per reading so a later operation can tell whether a number still means the same control.
#include "engine/op_fields.hpp"
#include "engine/op_steps.hpp"

#include <cstddef>
#include <string>

namespace vorn::engine {

// A raw control from the page rebuilt key by key (18 keys, each of its kind and within its limit);
// `position` (from 0) gives the number when the raw one is unusable.
Json element_record(const Json& raw, std::size_t position);
// tag|type|text|label|name|form_action, then a link's address and a checkbox's or radio's value,
// as the page scripts compute it.
std::string fingerprint(const Json& record);

// Adds an address to the links the assistant has been shown (up to 5000, none over 2000 bytes).
void add_known_link(EngineState& state, const std::string& address);

// Reads the current page after the navigation wait: the PageSnapshot with its state and notes.
// `after_wait`: the caller already waited for the page's own document (an open whose document
// showed), so what it still loads is read as it stands, not waited for again.
boost::asio::awaitable<Step<Json>> read_page(const EngineHandle& engine, PageLimits limits, bool after_wait = false);

// A control resolved in the live page by the act script, and what the script gave back.
struct CheckedControl {
  Json element;  // the rebuilt record, or null
  Json result;   // the script's whole answer
};
boost::asio::awaitable<Step<CheckedControl>> control_check(const EngineHandle& engine, const Place& place,
                                                           const Json& act_argument);

// The control numbered `ref` in reading `gen`, as it is now: {element}.
boost::asio::awaitable<Step<Json>> find_element(const EngineHandle& engine, std::uint32_t ref, std::uint64_t gen);

}  // namespace vorn::engine
