// The error box: a modal dialog titled "Pelsor 설정" with the error icon.
// Needs: libgtk-3-dev.
#pragma once

#include <string_view>

namespace pelsor {

// Shows the text and waits until the user closes the box. The text also goes to standard error,
// which is all there is when no display could be opened.
void show_error_box(std::string_view text, bool display_open = true);

}  // namespace pelsor
