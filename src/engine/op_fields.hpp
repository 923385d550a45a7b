#pragma once
// The field checks browser operations share; every malformed field is bad_request.
#include "engine/browser_error.hpp"
#include "linkops/link_ops.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace vorn::engine {

struct PageLimits {
  std::size_t elements = 0;
  std::size_t text = 0;
};
// `elements` (at most 400) and `text` (at most 40000), each absent or null for its default.
std::expected<PageLimits, OpError> read_page_limits(const LinkRequest& request, std::size_t elements,
                                                    std::size_t text);

// `elements` alone (at most 400), absent or null for its default.
std::expected<std::size_t, OpError> read_element_limit(const LinkRequest& request, std::size_t elements);

struct ControlRef {
  std::uint32_t ref = 0;  // 1 to 400
  std::string fp;         // at most 3000 bytes
};
// `ref` and `fp` under the given names (a screenshot's highlight names them inside it).
std::expected<ControlRef, OpError> read_control_ref(const LinkRequest& request, std::string_view ref_name = "ref",
                                                    std::string_view fp_name = "fp");

// An http(s) address of 1 to 400 characters with a host.
std::expected<std::string, OpError> read_open_address(const LinkRequest& request);

// `values`: null for none, else at most 6000 strings of at most 500 bytes each.
std::expected<std::vector<std::string>, OpError> read_private_values(const LinkRequest& request);

// A string field of at most `limit` characters: bad_request when absent or not a string, too_big when longer.
// An optional flag: absent or null is false; anything but a boolean is `bad_request`.
std::expected<bool, OpError> read_flag(const LinkRequest& request, std::string_view name);
std::expected<std::string, OpError> read_bounded_text(const LinkRequest& request, std::string_view name,
                                                      std::size_t limit);

}  // namespace vorn::engine
