// The floor of the web engine: the least a GTK program must do to show the settings page in a
// WebKitGTK window of the manager's size. bench_webview compares pelsor-manager with it.
// Usage: bench_webview_floor <page.html>
#include <webkit2/webkit2.h>

#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream page;
  page << in.rdbuf();

  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 720, 520);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.str().c_str(), "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
