#include "engine/session_notes.hpp"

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
    for (auto& name : std::exchange(record.downloads_refused, {}))
      downloads.push_back(name ? Json(*name) : Json(nullptr));
    out["downloads_refused"] = std::move(downloads);
    out["popups"] = std::exchange(record.popups, 0);
    std::uint64_t dropped = std::exchange(record.dropped, 0) + std::exchange(record.refusals.dropped, 0);
    if (dropped != 0) out["dropped"] = dropped;
    return out;
  });
}

}  // namespace vorn::engine
