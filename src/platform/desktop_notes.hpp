#pragma once
// Desktop notifications through the freedesktop notification service on the session bus, with
// buttons. A button press comes back with the tag the note was posted with; it is believed only
// when it comes from the bus connection that showed that very note.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct NoteAction {
  std::string key;    // "default" is a click on the note itself
  std::string label;
};

struct DesktopNote {
  std::string title;
  std::string body;
  std::vector<NoteAction> actions;
};

class DesktopNotes {
 public:
  // Called on the notes' own thread; it must not block.
  using ActionHandler = std::function<void(const std::string& tag, const std::string& action)>;

  // Connects to the bus at `address`, else to the session bus; nothing without a bus.
  static std::shared_ptr<DesktopNotes> connect(const std::optional<std::string>& address, ActionHandler on_action);
  ~DesktopNotes();

  // Blocking. A failure sentence when no notification service answers.
  std::expected<void, std::string> post(const DesktopNote& note, const std::string& tag);

  struct Impl;
  explicit DesktopNotes(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn
