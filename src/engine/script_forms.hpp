#pragma once
// Forms whose sending belongs to the page's own scripts. While a page is locked its scripts are
// stopped, so submitting such a form sends what the browser would send without them, which is
// not what the site expects: a request nobody acts on, reported as sent.
#include "engine/op_steps.hpp"

namespace vorn::engine {

// Whether the form of control `ref` is the page's scripts' to send: a submit listener on the form
// itself, or one anywhere above a form that names neither an address nor a method. Asked in a
// world of its own in the place's frame; check_failed when it cannot be told.
// A form whose browser post a press was seen to start (and the engine hold) is the browser's to send.
boost::asio::awaitable<Step<bool>> form_sent_by_script(const EngineHandle& engine, const Place& place,
                                                       std::uint64_t ref);

// Whether the control the last click pressed by script passed its click to a listener of the page
// (on it, above it or on the window): then that press reached the page, whatever it showed.
boost::asio::awaitable<Step<bool>> click_reached_listener(const EngineHandle& engine, const Place& place);

}  // namespace vorn::engine
