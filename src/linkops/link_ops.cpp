/*
 * Holds the operations a link request may name and reads request members through them.
 * find_link_op turns a name into a row, a LinkRequest pairs that row with the JSON, and json_field
 * searches only the fields the row lists; json_field_str adds the conversion to text. The
 * capability lists come from the same table, so a row's kind decides which list announces it. The
 * table is constant and lives as long as the program, so pointers and spans into it stay valid.
 */
#include "linkops/link_ops.hpp"

#include <array>

namespace vorn {

namespace {

using Fields = std::span<const std::string_view>;

// The table's rows hold spans over these arrays. A span owns nothing, so the arrays need static
// storage.
constexpr std::array<std::string_view, 2> open_fields{"private", "profile"};
constexpr std::array<std::string_view, 1> values_fields{"values"};
constexpr std::array<std::string_view, 3> page_open_fields{"url", "elements", "text"};
constexpr std::array<std::string_view, 2> page_fields{"elements", "text"};
constexpr std::array<std::string_view, 2> element_fields{"ref", "gen"};
constexpr std::array<std::string_view, 5> click_fields{"ref", "fp", "choice", "elements", "text"};
constexpr std::array<std::string_view, 4> type_fields{"ref", "fp", "text", "elements"};
constexpr std::array<std::string_view, 6> select_fields{"ref", "fp", "option", "remove", "elements", "text"};
constexpr std::array<std::string_view, 3> screenshot_fields{"full_page", "highlight.ref", "highlight.fp"};
constexpr std::array<std::string_view, 2> submission_fields{"ref", "fp"};
constexpr std::array<std::string_view, 12> send_fields{
    "approval.id",   "approval.proof", "kind",         "fingerprint",   "url",      "submission",
    "upload.field", "upload.name",    "upload.bytes", "upload.sha256", "elements", "text"};
constexpr std::array<std::string_view, 1> lock_fields{"reason"};
constexpr std::array<std::string_view, 1> pictures_fields{"titles"};
constexpr std::array<std::string_view, 4> search_fields{"query", "kind", "folder", "limit"};
constexpr std::array<std::string_view, 2> path_fields{"folder", "path"};
constexpr std::array<std::string_view, 3> read_fields{"folder", "path", "offset"};

constexpr auto S = LinkOpKind::session;
constexpr auto T = LinkOpKind::status;
constexpr auto B = LinkOpKind::browser;
constexpr auto U = LinkOpKind::unsupported;
constexpr auto F = LinkOpKind::files;

// The index counts within a kind, so numbers recur: 1 is "open" among the browser rows and
// "files.search" among the files rows. The unsupported rows share 0, so kind and index don't tell
// those apart. A new row also means raising 28.
constexpr std::array<LinkOp, 28> table{{
    {"session.open", open_fields, S, 0},
    {"status", {}, T, 0},
    {"private", values_fields, B, 0},
    {"open", page_open_fields, B, 1},
    {"read", page_fields, B, 2},
    {"element", element_fields, B, 3},
    {"click", click_fields, B, 4},
    {"type", type_fields, B, 5},
    {"select", select_fields, B, 6},
    {"back", page_fields, B, 7},
    {"screenshot", screenshot_fields, B, 8},
    {"submission", submission_fields, B, 9},
    {"send_approved", send_fields, B, 10},
    {"lock", lock_fields, B, 11},
    {"hand_over", {}, B, 12},
    {"hand_back", page_fields, B, 13},
    {"front", {}, B, 14},
    {"pictures", pictures_fields, B, 15},
    {"close", {}, B, 16},
    {"tabs", {}, U, 0},
    {"tab.switch", {}, U, 0},
    {"tab.close", {}, U, 0},
    {"download.take", {}, U, 0},
    {"files.status", {}, F, 0},
    {"files.search", search_fields, F, 1},
    {"files.info", path_fields, F, 2},
    {"files.read", read_fields, F, 3},
    {"files.fetch", path_fields, F, 4},
}};

}  // namespace

std::span<const LinkOp> link_ops() { return table; }

// Matches the exact spelling, case included; null for an unknown name.
const LinkOp* find_link_op(std::string_view name) {
  for (const auto& op : table)
    if (op.name == name) return &op;
  return nullptr;
}

Json browser_caps() {
  Json caps = Json::array();
  // Unsupported rows such as "tabs" are in neither capability list, though find_link_op still
  // finds them.
  for (const auto& op : table)
    if (op.kind == S || op.kind == T || op.kind == B) caps.push_back(op.name);
  return caps;
}

Json files_caps() {
  Json caps = Json::array();
  for (const auto& op : table)
    if (op.kind == F) caps.push_back(op.name);
  return caps;
}

// The result points into request.object and is good only while that JSON stays unchanged. A member
// that is present but null comes back as a JSON null, not as nullptr.
const Json* json_field(const LinkRequest& request, std::string_view name) {
  if (!request.op) return nullptr;
  bool accepted = false;
  for (auto field : request.op->fields) accepted = accepted || field == name;
  if (!accepted) return nullptr;
  const Json* value = &request.object;
  // A dotted name may also be sent flat, as one member ("approval.id").
  if (name.find('.') != std::string_view::npos && value->is_object())
    if (auto whole = value->find(std::string(name)); whole != value->end()) return &*whole;
  // Goes down one piece per turn. For "highlight.ref" the first turn finds "highlight" and cuts
  // the name to "ref"; the second finds "ref", sees no dot left and returns it.
  for (;;) {
    const auto dot = name.find('.');
    const auto piece = name.substr(0, dot);
    if (!value->is_object()) return nullptr;
    auto found = value->find(std::string(piece));
    if (found == value->end()) return nullptr;
    value = &*found;
    if (dot == std::string_view::npos) return value;
    name.remove_prefix(dot + 1);
  }
}

std::optional<std::string> json_field_str(const LinkRequest& request, std::string_view name) {
  const Json* value = json_field(request, name);
  if (!value) return std::nullopt;
  return json_text(*value);
}

// Unlike json_field, the nested member counts even when the row lists no field of that group.
bool json_group_present(const LinkRequest& request, std::string_view group) {
  if (!request.object.is_object()) return false;
  if (auto nested = request.object.find(std::string(group)); nested != request.object.end() && !nested->is_null())
    return true;
  // The dot must follow the group's name directly, so a longer name that only starts alike does
  // not match: for "upload", the field "upload.name" has its dot at position 6. Without a row
  // there are no flat fields to try.
  for (auto field : request.op ? request.op->fields : std::span<const std::string_view>{})
    if (field.size() > group.size() && field.starts_with(group) && field[group.size()] == '.')
      if (auto flat = request.object.find(std::string(field)); flat != request.object.end() && !flat->is_null()) return true;
  return false;
}

}  // namespace vorn
