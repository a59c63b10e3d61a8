// What is on the virtual display: top-level windows, their place and state, the screen's pixels,
// and the close request a window manager sends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace pelsor::e2e {

struct WindowInfo {
  unsigned long id = 0;
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;
  std::string type;  // the _NET_WM_WINDOW_TYPE atom's name, e.g. _NET_WM_WINDOW_TYPE_DIALOG
  bool skip_taskbar = false;
};

struct Screenshot {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row by row

  std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
  int count(std::uint32_t colour, int x, int y, int w, int h) const;
  // The part of the picture inside the rectangle (clipped to the picture).
  Screenshot crop(int x, int y, int w, int h) const;
  bool save_png(const std::filesystem::path& file) const;
};

class X11Probe {
 public:
  X11Probe();  // opens $DISPLAY
  ~X11Probe();
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  int screen_width() const;
  int screen_height() const;
  // Top-level windows whose title is exactly the text.
  std::vector<WindowInfo> windows_titled(const std::string& title);
  // The first viewable one of the given type ("" for any), if any.
  std::optional<WindowInfo> viewable_window(const std::string& title, const std::string& type = "");
  // What a window manager sends when the user presses the close button.
  void request_close(unsigned long window);
  // A key press and release, as from the keyboard, into the window (pointer and focus go there
  // first; the display has no window manager to give it the focus). The key is an X keysym
  // name such as "Return", after the names of the keys held down with it: "Control_L+r".
  void press_key(unsigned long window, const std::string& key);
  Screenshot screenshot();
  // Announces a compositing window manager that lets programs draw their own frames (the
  // compositor selection, a window manager check window and _GTK_FRAME_EXTENTS among the supported
  // hints): GTK programs started from now on with GTK_CSD=1 draw their title bars themselves, as
  // they do on such desktops. Withdrawn when the probe ends.
  void offer_client_side_decorations();

 private:
  _XDisplay* display_;
  unsigned long compositor_ = 0;
};

}  // namespace pelsor::e2e
