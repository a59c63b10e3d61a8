#include "app/gtk/pick_dialog.h"

#include <algorithm>

#include "store/data_dir.h"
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

void answered(GtkDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<Done*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (filename) path = utf8_lossy(filename);
  }
  (*done)(path);
  delete done;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The file dialog sizes itself from its font and from the size it had last time, which can be
// taller than a small screen: it may take at most this share of the work area of the monitor
// that shows the window.
constexpr double kScreenShare = 0.85;

void fit_to_screen(GtkWindow* dialog, GtkWindow* parent) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(parent));
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(parent));
  GdkMonitor* monitor = shown ? gdk_display_get_monitor_at_window(display, shown) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  GdkGeometry limits{};
  limits.max_width = std::max(1, static_cast<int>(area.width * kScreenShare));
  limits.max_height = std::max(1, static_cast<int>(area.height * kScreenShare));
  gtk_window_set_geometry_hints(dialog, nullptr, &limits, GDK_HINT_MAX_SIZE);
}

}  // namespace

// GtkFileChooserDialog rather than the native chooser: the program needs the dialog's window to
// keep it within the screen. The buttons carry GTK's own translated labels, as the native one's do.
void open_pick_dialog(GtkWindow* parent, const PickRequest& request, Done done) {
  const GtkFileChooserAction action =
      request.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      request.title.empty() ? nullptr : request.title.c_str(), parent, action, g_dgettext("gtk30", "_Cancel"),
      GTK_RESPONSE_CANCEL, g_dgettext("gtk30", request.folder ? "_Select" : "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // It would open at "Recent", which lists nothing for a program that records no files.
  gtk_file_chooser_set_current_folder(chooser, home_dir().c_str());
  if (!request.folder) add_file_types(chooser, request.filter);
  fit_to_screen(GTK_WINDOW(dialog), parent);
  g_signal_connect(dialog, "response", G_CALLBACK(answered), new Done(std::move(done)));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace pelsor
