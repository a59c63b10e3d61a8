#include "app/window_layout.h"

#include <algorithm>

namespace pelsor {

Point centered_origin(const Rect& monitor, int outer_width, int outer_height) {
  // Integer division rounds towards zero; a negative half means the window is the larger one.
  int half_x = std::max((monitor.width - outer_width) / 2, 0);
  int half_y = std::max((monitor.height - outer_height) / 2, 0);
  return {monitor.x + half_x, monitor.y + half_y};
}

std::array<int, 3> page_background(bool dark) {
  if (dark) return {28, 28, 30};
  return {242, 242, 247};
}

TitleBarColours title_bar_colours(bool dark) {
  if (dark) return {{35, 37, 37}, {242, 242, 247}};
  return {{236, 236, 241}, {28, 28, 30}};
}

}  // namespace pelsor
