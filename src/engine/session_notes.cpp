#include "engine/session_notes.hpp"

namespace vorn::engine {

Json collect_notes(SessionNotes& notes) {
  return notes.with([](NotesRecord& record) {
    Json out = Json::object();
    out["held"] = Json(std::exchange(record.held, {}));
    out["refused"] = Json::array();
    Json downloads = Json::array();
    for (auto& name : std::exchange(record.downloads_refused, {}))
      downloads.push_back(name ? Json(*name) : Json(nullptr));
    out["downloads_refused"] = std::move(downloads);
    out["popups"] = std::exchange(record.popups, 0);
    if (record.dropped != 0) out["dropped"] = std::exchange(record.dropped, 0);
    return out;
  });
}

}  // namespace vorn::engine
