#include "platform/folder_picker.hpp"

#include <gtk/gtk.h>

#include <utility>

namespace vorn {
namespace {

struct PendingPick {
  std::function<void(FolderChoice)> done;
};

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

class NativeFolderPicker final : public FolderPicker {
 public:
  void pick(void* parent_view, const std::string& title, std::function<void(FolderChoice)> done) override {
    GtkWindow* parent = nullptr;
    if (parent_view) {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(parent_view));
      if (GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent,
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), FALSE);
    // The dialog owns the pending pick; a dialog that goes without answering drops `done`.
    auto* pending = new PendingPick{std::move(done)};
    g_object_set_data_full(G_OBJECT(dialog), "vorn-pick", pending,
                           +[](gpointer data) { delete static_cast<PendingPick*>(data); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                       auto* pick = static_cast<PendingPick*>(data);
                       FolderChoice choice;
                       if (response == GTK_RESPONSE_ACCEPT) choice = choice_of(GTK_FILE_CHOOSER(native));
                       if (pick->done) std::exchange(pick->done, nullptr)(std::move(choice));
                       g_object_unref(native);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }
};

}  // namespace

std::shared_ptr<FolderPicker> make_native_folder_picker() { return std::make_shared<NativeFolderPicker>(); }

}  // namespace vorn
