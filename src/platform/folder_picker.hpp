#pragma once
// The system's file dialogs: choosing a folder, and choosing where to save a file.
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
  // As `pick`, starting in `start` (an existing folder). A layer without starting folders shows
  // its usual one.
  virtual void pick_from(void* parent_view, const std::string& title, const std::filesystem::path& start,
                         std::function<void(FolderChoice)> done);
  // Main thread. The save dialog with a suggested file name, answered like `pick` (the path of the
  // file to write). A layer without one drops `done`, as a dialog that went away.
  virtual void save(void* parent_view, const std::string& suggested_name, std::function<void(FolderChoice)> done);
};

// GtkFileChooserNative: the desktop portal's dialog where there is one, GTK's own elsewhere.
std::shared_ptr<FolderPicker> make_native_folder_picker();

}  // namespace vorn
