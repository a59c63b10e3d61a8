#include "app/gtk/pick_dialog.h"

#include "util/text.h"

namespace pelsor {

namespace {

using Done = std::function<void(std::optional<std::string>)>;

void add_file_types(GtkFileChooser* chooser, std::string_view filter) {
  bool first = true;
  for (const FileType& type : file_types(filter)) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, type.name.c_str());
    for (const std::string& pattern : type.patterns) gtk_file_filter_add_pattern(file_filter, pattern.c_str());
    for (const std::string& mime : type.mime_types) gtk_file_filter_add_mime_type(file_filter, mime.c_str());
    gtk_file_chooser_add_filter(chooser, file_filter);  // takes the floating reference
    if (first) gtk_file_chooser_set_filter(chooser, file_filter);
    first = false;
  }
}

void answered(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<Done*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = utf8_lossy(filename);
      g_free(filename);
    }
  }
  (*done)(path);
  delete done;
  g_object_unref(dialog);
}

}  // namespace

void open_pick_dialog(GtkWindow* parent, const PickRequest& request, Done done) {
  const GtkFileChooserAction action =
      request.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (!request.folder) add_file_types(GTK_FILE_CHOOSER(dialog), request.filter);
  g_signal_connect(dialog, "response", G_CALLBACK(answered), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace pelsor
