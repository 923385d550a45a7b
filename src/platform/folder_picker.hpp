#pragma once
// The system's folder-choosing dialog.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vorn {

struct FolderChoice {
  enum class Kind { chosen, cancelled, not_local };
  Kind kind = Kind::cancelled;
  std::filesystem::path path;  // when chosen
};

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Main thread. Shows the dialog attached to the window of `parent_view` (a web view, or null)
  // and calls `done` at most once; a picker that goes away without calling it drops `done`.
  virtual void pick(void* parent_view, const std::string& title, std::function<void(FolderChoice)> done) = 0;
};

// GtkFileChooserNative: the desktop portal's dialog where there is one, GTK's own elsewhere.
std::shared_ptr<FolderPicker> make_native_folder_picker();

}  // namespace vorn
