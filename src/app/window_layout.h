// The settings window's fixed look and its placement.
#pragma once

#include <array>
#include <string_view>

namespace pelsor {

inline constexpr std::string_view kWindowTitle = "Pelsor 설정";
inline constexpr int kWindowWidth = 720;  // inner size, logical pixels
inline constexpr int kWindowHeight = 520;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Point {
  int x = 0;
  int y = 0;
};

// Centres a window of the given outer size on the monitor's full rectangle. A window larger than
// the monitor starts at the monitor's corner: it never reaches left of or above it.
Point centered_origin(const Rect& monitor, int outer_width, int outer_height);

// What shows before and behind the page, by theme: red, green, blue.
std::array<int, 3> page_background(bool dark);

// The title bar's colours by theme, where the system lets a program choose them.
struct TitleBarColours {
  std::array<int, 3> caption;
  std::array<int, 3> text;
};
TitleBarColours title_bar_colours(bool dark);

}  // namespace pelsor
