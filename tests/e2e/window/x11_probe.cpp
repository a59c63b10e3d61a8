#include "window/x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace pelsor::e2e {

namespace {

std::optional<std::string> utf8_property(Display* display, Window window, const char* name) {
  Atom property = XInternAtom(display, name, False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, utf8, &type, &format, &count, &after, &data) !=
          Success ||
      !data)
    return std::nullopt;
  std::string value(reinterpret_cast<char*>(data), count);
  XFree(data);
  return value;
}

std::vector<Atom> atom_list(Display* display, Window window, const char* name) {
  Atom property = XInternAtom(display, name, False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<Atom> atoms;
  if (XGetWindowProperty(display, window, property, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    auto* values = reinterpret_cast<Atom*>(data);
    atoms.assign(values, values + count);
    XFree(data);
  }
  return atoms;
}

std::string atom_name(Display* display, Atom atom) {
  char* name = XGetAtomName(display, atom);
  std::string text = name ? name : "";
  if (name) XFree(name);
  return text;
}

}  // namespace

int Screenshot::count(std::uint32_t colour, int x, int y, int w, int h) const {
  int found = 0;
  for (int row = std::max(y, 0); row < std::min(y + h, height); ++row)
    for (int column = std::max(x, 0); column < std::min(x + w, width); ++column)
      if (at(column, row) == colour) ++found;
  return found;
}

Screenshot Screenshot::crop(int x, int y, int w, int h) const {
  Screenshot part;
  const int left = std::clamp(x, 0, width), top = std::clamp(y, 0, height);
  part.width = std::clamp(x + w, 0, width) - left;
  part.height = std::clamp(y + h, 0, height) - top;
  for (int row = top; row < top + part.height; ++row)
    for (int column = left; column < left + part.width; ++column) part.rgb.push_back(at(column, row));
  return part;
}

bool Screenshot::save_png(const std::filesystem::path& file) const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(rgb.size() * 3);
  for (std::uint32_t pixel : rgb) {
    bytes.push_back(static_cast<std::uint8_t>(pixel >> 16));
    bytes.push_back(static_cast<std::uint8_t>(pixel >> 8));
    bytes.push_back(static_cast<std::uint8_t>(pixel));
  }
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(bytes.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr, nullptr);
  bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved;
}

X11Probe::X11Probe() : display_(XOpenDisplay(nullptr)) {
  // Seen once in a loaded run: the server refused one connection right after a test's programs
  // ended. A refusal that lasts is still an error.
  for (int attempt = 0; !display_ && attempt < 50; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    display_ = XOpenDisplay(nullptr);
  }
  if (!display_) throw std::runtime_error("cannot open the display");
  // Windows come and go while the probe looks at them; a vanished one is simply skipped.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

X11Probe::~X11Probe() {
  if (compositor_) {
    Window root = DefaultRootWindow(display_);
    XDeleteProperty(display_, root, XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False));
    XDeleteProperty(display_, root, XInternAtom(display_, "_NET_SUPPORTED", False));
    XDestroyWindow(display_, compositor_);
  }
  XCloseDisplay(display_);
}

int X11Probe::screen_width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
int X11Probe::screen_height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

std::vector<WindowInfo> X11Probe::windows_titled(const std::string& title) {
  std::vector<WindowInfo> found;
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return found;
  for (unsigned int i = 0; i < count; ++i) {
    Window window = children[i];
    if (utf8_property(display_, window, "_NET_WM_NAME") != title) continue;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) continue;
    WindowInfo info;
    info.id = window;
    info.viewable = attributes.map_state == IsViewable;
    info.x = attributes.x;
    info.y = attributes.y;
    info.width = attributes.width;
    info.height = attributes.height;
    auto types = atom_list(display_, window, "_NET_WM_WINDOW_TYPE");
    if (!types.empty()) info.type = atom_name(display_, types[0]);
    for (Atom state : atom_list(display_, window, "_NET_WM_STATE"))
      if (atom_name(display_, state) == "_NET_WM_STATE_SKIP_TASKBAR") info.skip_taskbar = true;
    found.push_back(info);
  }
  if (children) XFree(children);
  return found;
}

std::optional<WindowInfo> X11Probe::viewable_window(const std::string& title, const std::string& type) {
  for (const WindowInfo& info : windows_titled(title))
    if (info.viewable && (type.empty() || info.type == type)) return info;
  return std::nullopt;
}

void X11Probe::request_close(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

void X11Probe::press_key(unsigned long window, const std::string& key) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, window, &attributes)) {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), attributes.width / 2, attributes.height / 2,
                          &x, &y, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  }
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  // "Control_L+Shift_L+r": the keys before the last are held while it is pressed.
  std::vector<KeyCode> codes;
  std::size_t from = 0;
  for (std::size_t plus = key.find('+', 1); plus != std::string::npos; plus = key.find('+', from = plus + 1))
    codes.push_back(XKeysymToKeycode(display_, XStringToKeysym(key.substr(from, plus - from).c_str())));
  codes.push_back(XKeysymToKeycode(display_, XStringToKeysym(key.substr(from).c_str())));
  for (KeyCode code : codes) XTestFakeKeyEvent(display_, code, True, CurrentTime);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) XTestFakeKeyEvent(display_, *code, False, CurrentTime);
  XFlush(display_);
}

void X11Probe::offer_client_side_decorations() {
  if (compositor_) return;
  Window root = DefaultRootWindow(display_);
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
  compositor_ = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display_, XInternAtom(display_, selection.c_str(), False), compositor_, CurrentTime);
  Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
  Window self = compositor_;
  for (Window window : {root, self})
    XChangeProperty(display_, window, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&self),
                    1);
  Atom supported = XInternAtom(display_, "_GTK_FRAME_EXTENTS", False);
  XChangeProperty(display_, root, XInternAtom(display_, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&supported), 1);
  XSync(display_, False);
}

Screenshot X11Probe::screenshot() {
  Screenshot shot;
  shot.width = screen_width();
  shot.height = screen_height();
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(shot.width),
                            static_cast<unsigned>(shot.height), AllPlanes, ZPixmap);
  shot.rgb.resize(static_cast<std::size_t>(shot.width) * shot.height);
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      shot.rgb[static_cast<std::size_t>(y) * shot.width + x] = XGetPixel(image, x, y) & 0xFFFFFF;
  XDestroyImage(image);
  return shot;
}

}  // namespace pelsor::e2e
