/*
 * Empties the shared notes into an answer and tells whether an address was refused since an
 * earlier moment. Draining takes the lists and counters but leaves the refusals' total and last
 * entry, so a total read before a navigation still compares after an answer was collected in
 * between.
 */
#include "engine/session_notes.hpp"

#include "engine/browser_error.hpp"

namespace vorn::engine {

Json collect_notes(SessionNotes& notes) {
  return notes.with([](NotesRecord& record) {
    Json out = Json::object();
    out["held"] = Json(std::exchange(record.held, {}));
    Json refused = Json::array();
    for (auto& refusal : std::exchange(record.refusals.refused, {}))
      refused.push_back(Json{{"target", std::move(refusal.target)}, {"why", std::move(refusal.why)}});
    out["refused"] = std::move(refused);
    Json downloads = Json::array();
    // An empty name stands for a private page and is answered as null, so the refusal still shows.
    for (auto& name : std::exchange(record.downloads_refused, {}))
      downloads.push_back(name ? Json(*name) : Json(nullptr));
    out["downloads_refused"] = std::move(downloads);
    out["popups"] = std::exchange(record.popups, 0);
    std::uint64_t dropped = std::exchange(record.dropped, 0) + std::exchange(record.refusals.dropped, 0);
    if (dropped != 0) out["dropped"] = dropped;
    return out;
  });
}

std::uint64_t refusal_total(SessionNotes& notes) {
  return notes.with([](NotesRecord& record) { return record.refusals.total; });
}

std::optional<Json> address_refused_answer(SessionNotes& notes, std::uint64_t total_before) {
  auto last = notes.with([&](NotesRecord& record) -> std::optional<Refusal> {
    // With total_before 4, a total of 5 answers the last refusal and a total of 4 answers nothing.
    if (!record.refusals.last || record.refusals.total <= total_before) return std::nullopt;
    return record.refusals.last;
  });
  if (!last) return std::nullopt;
  return browser_error_answer("address_refused", Json{{"target", last->target}, {"why", last->why}});
}

}  // namespace vorn::engine
