#pragma once
// The notes every browser answer carries: what was refused since the last answer, refused
// downloads and pages opened by pages. Shared by the engine, the guard proxy and the operations.
#include "core/json.hpp"
#include "core/locked.hpp"
#include "net/site_rules.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::engine {

// Each list keeps at most this many entries; further ones are only counted as dropped.
inline constexpr std::size_t notes_list_limit = 50;

struct NotesRecord {
  std::vector<Json> held;  // requests the engine refused itself: {method, host, path, why}
  RefusalNotes refusals;   // the guard's and the open operation's refusals
  std::vector<std::optional<std::string>> downloads_refused;  // a file name, or null for a private page
  std::uint64_t popups = 0;
  std::uint64_t dropped = 0;  // held requests and downloads not listed
};

using SessionNotes = Locked<NotesRecord>;

// Drains the notes into the `notes` member of an answer; `dropped` only when not 0.
Json collect_notes(SessionNotes& notes);

// The refusal total now, to compare with after a navigation.
std::uint64_t refusal_total(SessionNotes& notes);
// The address_refused error answer naming the last refusal, when one was noted since the total
// was `total_before`; nothing otherwise.
std::optional<Json> address_refused_answer(SessionNotes& notes, std::uint64_t total_before);

}  // namespace vorn::engine
