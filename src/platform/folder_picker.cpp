/*
 * Shows GTK's native file dialogs and reports the outcome through a callback. The picker's methods
 * differ only in the arguments they give one shared function, which builds the dialog and returns
 * at once. The answer comes later from the main loop, in the response handler, which then drops
 * the dialog's reference. The callback lives in a small record attached to the dialog, so both go
 * together.
 */
#include "platform/folder_picker.hpp"

#include <gtk/gtk.h>

#include <utility>

namespace vorn {
namespace {

struct PendingPick {
  std::function<void(FolderChoice)> done;
};

// Both a missing file and one without a local path count as `not_local`. The path is copied before
// GLib's string is freed.
FolderChoice choice_of(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (!file) return {FolderChoice::Kind::not_local, {}};
  char* path = g_file_get_path(file);
  g_object_unref(file);
  if (!path) return {FolderChoice::Kind::not_local, {}};
  FolderChoice choice{FolderChoice::Kind::chosen, path};
  g_free(path);
  return choice;
}

// Runs one GtkFileChooserNative; the dialog owns `done` and drops it if it goes without answering.
void show_chooser(void* parent_view, const char* title, GtkFileChooserAction action, const std::string* suggested_name,
                  std::function<void(FolderChoice)> done, const std::filesystem::path* start = nullptr) {
  GtkWindow* parent = nullptr;
  if (parent_view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(parent_view));
    // A widget not yet placed in a window is its own top level, so the type is checked; the dialog
    // then has no parent.
    if (GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  // Only folders on this computer can be chosen; the chooser starts in the home folder, where a
  // typed path is read from.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start ? start->c_str() : g_get_home_dir());
  if (suggested_name) {
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested_name->c_str());
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  }
  auto* pending = new PendingPick{std::move(done)};
  // Freed by the dialog's own destruction, so the record lives as long as the handler that gets it
  // as `data`.
  g_object_set_data_full(G_OBJECT(dialog), "vorn-pick", pending,
                         +[](gpointer data) { delete static_cast<PendingPick*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     auto* pick = static_cast<PendingPick*>(data);
                     // Starts as `cancelled`, which stands for every response but accept.
                     FolderChoice choice;
                     if (response == GTK_RESPONSE_ACCEPT) choice = choice_of(GTK_FILE_CHOOSER(native));
                     // Emptied before the call, so a second response while the callback runs finds
                     // nothing to call.
                     if (pick->done) std::exchange(pick->done, nullptr)(std::move(choice));
                     // Drops the reference from creation, which kept the dialog alive while shown.
                     // It comes last because it may free `pick`.
                     g_object_unref(native);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

class NativeFolderPicker final : public FolderPicker {
 public:
  void pick(void* parent_view, const std::string& title, std::function<void(FolderChoice)> done) override {
    show_chooser(parent_view, title.c_str(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, std::move(done));
  }
  void pick_from(void* parent_view, const std::string& title, const std::filesystem::path& start,
                 std::function<void(FolderChoice)> done) override {
    // `start` is passed by address but read only before `show_chooser` returns, so it need not
    // outlive this call.
    show_chooser(parent_view, title.c_str(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, std::move(done), &start);
  }
  void save(void* parent_view, const std::string& suggested_name, std::function<void(FolderChoice)> done) override {
    show_chooser(parent_view, "Save", GTK_FILE_CHOOSER_ACTION_SAVE, &suggested_name, std::move(done));
  }
};

}  // namespace

// `done` is taken by value, so it is destroyed on return without being called.
void FolderPicker::save(void*, const std::string&, std::function<void(FolderChoice)>) {}

void FolderPicker::pick_from(void* parent_view, const std::string& title, const std::filesystem::path&,
                             std::function<void(FolderChoice)> done) {
  pick(parent_view, title, std::move(done));
}

std::shared_ptr<FolderPicker> make_native_folder_picker() { return std::make_shared<NativeFolderPicker>(); }

}  // namespace vorn
