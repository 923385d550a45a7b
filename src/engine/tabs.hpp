#pragma once
// The tab table as operations see it, the lock and the freezing of pages and workers, and the
// hand-over that makes every tab the person's. Each function runs on the engine's loop.
#include "engine/engine_state.hpp"

namespace vorn::engine {

struct TabSummary {
  std::string address;
  std::string title;
  bool withheld = false;
};

// "scheme://host[:port]" of an http(s) address, else empty.
std::string web_origin(std::string_view address);

// A page the person may be using is summarised by its origin alone.
TabSummary tab_summary(bool person_has_browser, const TabRecord* tab, std::string_view address, std::string_view title);
bool page_differs(const TabRecord& tab);

struct CurrentTabInfo {
  std::string session_id;
  std::string address;
  std::uint32_t tab = 0;
  std::string origin;
  std::uint64_t read_generation = 0;
  bool handed = false;
  bool locked = false;
};
std::optional<CurrentTabInfo> current_tab_info(EngineState& state);

bool tab_differs(EngineState& state, std::uint32_t tab_id);
bool current_tab_differs(EngineState& state);
// Whether a document request for the tab still waits for its verdict.
bool tab_request_held(const EngineState& state, std::uint32_t tab_id);
enum class TabSettled : std::uint8_t { busy = 0, settled = 1, gone = 2 };
// Busy while loading, while its navigation waits for a verdict, and for 0.4 s after any change.
TabSettled tab_settled(EngineState& state, std::uint32_t tab_id);
// Whether the page the tab shows keeps sending its tab on by itself: where it goes is its own
// business, and a reading of the page it shows waits for none of it. (Such a page may never fire
// its load event.)
bool keeps_moving_on(const TabRecord& tab);
// The engine's own navigation of a tab, judged by the documents the tab showed since
// `shown_before` (the count when it began): settled as any tab, or once such a document keeps
// moving on, or has loaded, been still for 0.4 s and waits for no navigation it asked for. What
// the page the tab left still has under way never counts.
TabSettled navigation_settled(EngineState& state, std::uint32_t tab_id, std::uint64_t shown_before);
void blank_tab(EngineState& state, std::uint32_t tab_id);
std::vector<std::string> blank_other_tabs(EngineState& state, std::uint32_t tab_id);
void watch_finished(EngineState& state, std::uint32_t tab_id, const std::optional<std::string>& request_key, bool force);
std::optional<std::string> back_address(EngineState& state);
// Records the operation unless 30 fell within the last 60 seconds; true when refused.
bool rate_refused(EngineState& state);

void lock_engine(EngineState& state, LockMode mode);
enum class LockSettled : std::uint8_t { failed = 0, frozen = 1, not_yet = 2 };
LockSettled lock_settled(EngineState& state);
bool is_locked(const EngineState& state);
void unlock_engine(EngineState& state);
void freeze_page(EngineState& state, const std::string& session_id);
void hand_over(EngineState& state);
// The page of a frame (looked up first) or of a session did something a click may have started:
// a request, a download or a dialog.
void note_page_reaction(EngineState& state, const std::string* session_id, std::string_view frame_id);
// What a tab's page did so far, each as a count: requests, downloads and dialogs; its own posts
// held, and those its scripts made that were let through; its questions answered no; the
// documents it showed. Nothing when the tab is gone.
struct PageMarks {
  std::uint64_t reactions = 0;
  std::uint64_t held_posts = 0;
  std::uint64_t posts_let_through = 0;
  std::uint64_t questions_refused = 0;
  std::uint64_t documents_shown = 0;
  bool operator==(const PageMarks&) const = default;
};
std::optional<PageMarks> page_marks(EngineState& state, std::uint32_t tab_id);
// The notes of the current tab's page's posts held since an answer last told of them, which the
// asker now tells: taken from the tab. None while the person has the browser.
std::vector<Json> take_untold_posts(EngineState& state);
// An answer told of the tab's held posts to `address`.
void told_posts(EngineState& state, std::uint32_t tab_id, const std::string& address);
// Lets a frozen page's own scripts run again while the engine stays locked, or stops them again.
void let_page_scripts_run(EngineState& state, const std::string& session_id);
void refreeze_page(EngineState& state, const std::string& session_id);
// Whether a session is a page, frame, worker or shared worker: the kinds that are frozen.
bool freezable(TargetKind kind);

}  // namespace vorn::engine
