#pragma once
// Name lookups that hold no thread of anyone else's: c-ares answers them on one thread of its own,
// so names that never resolve cost a timer each, never a thread the interface, the link or a
// session's stop is waiting for. The hosts file is read first, and a name it holds is answered
// whatever else is being looked up. The same name asked again while its lookup runs joins it, and
// an answer is used again for as long as its name server allows (at least 10 seconds, at most a
// minute). The name servers and their timeout and attempts are read from resolv.conf again as
// soon as it changes; lookups already running finish with the servers they started with.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

struct sockaddr;

namespace vorn {

using NameAnswer = std::expected<std::vector<boost::asio::ip::address>, std::string>;

// Names sent to the name servers that someone still waits for, at most, of one site and of all:
// the names of one site hang together when its name servers never answer, and they must not take
// every place. A name whose last waiter gave up no longer counts, though its query runs on until
// c-ares gives up. A name beyond either count is answered at once with `too_many_lookups`.
inline constexpr std::size_t max_pending_lookups = 256;
inline constexpr std::size_t max_pending_per_site = 32;
inline constexpr std::string_view too_many_lookups = "too many names are being looked up";
inline constexpr std::string_view lookup_timed_out = "the name's lookup took too long";
inline constexpr std::string_view not_an_address = "the host is a number but no address";

// The host's addresses (hosts file first, then the system's name servers) in the order they came,
// or why there are none. A host that ends in a number is read as browsers read it ("127.1" is
// 127.0.0.1) and never sent to a name server. Always answers within `limit`, and at once when the
// awaiting task is cancelled; an abandoned lookup runs on by itself and its answer is dropped.
boost::asio::awaitable<NameAnswer> look_up_name(std::string host, std::chrono::milliseconds limit);

// The IPv4 or IPv6 address a system socket address holds.
std::optional<boost::asio::ip::address> address_of(const sockaddr* socket_address);

}  // namespace vorn
