#pragma once
// Forms whose sending belongs to the page's own scripts. While a page is locked its scripts are
// stopped, so submitting such a form sends what the browser would send without them, which is
// not what the site expects: a request nobody acts on, reported as sent.
#include "engine/op_steps.hpp"

namespace vorn::engine {

// Whether the form of control `ref` is the page's scripts' to send: a submit listener on the form
// itself, or one anywhere above a form that names neither an address nor a method. `world` is
// the engine's isolated world in the place's frame.
boost::asio::awaitable<Step<bool>> form_sent_by_script(const EngineHandle& engine, const Place& place,
                                                       std::int64_t world, std::uint64_t ref);

}  // namespace vorn::engine
