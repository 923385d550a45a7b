#pragma once
// The fixed table of operations a link request may name, and the one way an operation reads the
// members of its request: only the fields its row accepts are visible to it.
#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn {

enum class LinkOpKind : std::uint8_t { session = 0, status = 1, browser = 2, unsupported = 3, files = 4 };

struct LinkOp {
  std::string_view name;
  std::span<const std::string_view> fields;  // a dotted name reaches into nested objects
  LinkOpKind kind;
  std::uint8_t index;  // the operation's number within its kind
};

std::span<const LinkOp> link_ops();
const LinkOp* find_link_op(std::string_view name);
// The names of the session, status and browser rows, in table order.
Json browser_caps();
Json files_caps();

// A request together with its row.
struct LinkRequest {
  Json object;
  const LinkOp* op = nullptr;
};

// Nothing when the row does not accept `name`, or a piece of the path is missing or crosses a
// value that is not an object. A dotted name is first looked up whole, as one member.
const Json* json_field(const LinkRequest& request, std::string_view name);
std::optional<std::string> json_field_str(const LinkRequest& request, std::string_view name);
// Whether the request carries a group of dotted fields ("upload"): a non-null member of that name,
// or one of the row's "group.*" fields given flat and not null.
bool json_group_present(const LinkRequest& request, std::string_view group);

}  // namespace vorn
