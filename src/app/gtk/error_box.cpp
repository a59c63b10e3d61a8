#include "app/gtk/error_box.h"

#include <gtk/gtk.h>

#include <iostream>
#include <string>

#include "app/window_layout.h"

namespace pelsor {

void show_error_box(std::string_view text, bool display_open) {
  std::cerr << "pelsor-manager: " << text << '\n';
  if (!display_open) return;
  const std::string message(text);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(kWindowTitle).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace pelsor
