#pragma once
// Forms whose sending belongs to the page's own scripts. While a page is locked its scripts are
// stopped, so submitting such a form sends what the browser would send without them, which is
// not what the site expects: a request nobody acts on, reported as sent.
#include "engine/op_steps.hpp"

namespace vorn::engine {

// Whether the form of control `ref` is the page's scripts' to send: a submit listener on the form
// itself, or one anywhere above a form that names neither an address nor a method. Asked in a
// world of its own in the place's frame; check_failed when it cannot be told.
boost::asio::awaitable<Step<bool>> form_sent_by_script(const EngineHandle& engine, const Place& place,
                                                       std::uint64_t ref);

}  // namespace vorn::engine
