/*
 * Compares JSON more strictly than the library does and, by that comparison, picks the live
 * control whose record is the approved one. The caller gets back the control's ref, or a word
 * saying which check failed.
 */
#include "engine/approval_match.hpp"

#include <algorithm>

namespace vorn::engine {

bool same_json_value(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    // The library's own == takes 1 and 1.0 as equal; here they differ.
    if (a.is_number_float() != b.is_number_float()) return false;
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // With equal sizes, finding each name of `a` in `b` proves that `b` has no extra one.
    if (a.size() != b.size()) return false;
    return std::ranges::all_of(a.items(), [&](const auto& item) {
      auto other = b.find(item.key());
      return other != b.end() && same_json_value(item.value(), *other);
    });
  }
  if (a.is_array())
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), b.end(), same_json_value);
  return a == b;
}

std::expected<std::uint64_t, std::string_view> choose_approved_control(const Json& candidates, const Json& submission) {
  // A candidate without a record compares as null, which equals no object.
  const Json none;
  auto record_of = [&](const Json& candidate) -> const Json& {
    auto found = candidate.is_object() ? candidate.find("submission") : candidate.end();
    return candidate.is_object() && found != candidate.end() ? *found : none;
  };
  const Json* chosen = nullptr;
  if (candidates.is_array() && candidates.size() == 1) {
    if (!same_json_value(record_of(candidates[0]), submission)) return std::unexpected("submission");
    chosen = &candidates[0];
  } else if (candidates.is_array()) {
    auto match = std::ranges::find_if(candidates, [&](const Json& c) { return same_json_value(record_of(c), submission); });
    if (match != candidates.end()) chosen = &*match;
  }
  if (!chosen) return std::unexpected("control");
  auto ref = chosen->find("ref");
  // The sign is tested before the unsigned read, which would turn -1 into a huge ref.
  if (ref == chosen->end() || !ref->is_number_integer() || ref->get<std::int64_t>() < 0) return std::unexpected("control");
  return ref->get<std::uint64_t>();
}

}  // namespace vorn::engine
