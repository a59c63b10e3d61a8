#include "app/icon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pelsor {

namespace {

// The drawing in units of the icon's side (0..1).
constexpr double kCornerRadius = 0.22;
constexpr double kArcRadius = 0.27;      // centre line of the arc
constexpr double kArcHalfWidth = 0.065;
constexpr double kArcOpening = std::numbers::pi / 4;  // half of the gap around the right side
constexpr double kDotRadius = 0.085;
// Samples per axis and pixel, for smooth edges; large sizes need fewer to look as smooth, and the
// 256-pixel image is drawn at every start.
int samples_for(int size) { return size >= 64 ? 2 : 4; }

bool inside_square(double x, double y) {
  // Distance from the square shrunk by the corner radius, then compared with the radius.
  double dx = std::max(std::abs(x - 0.5) - (0.5 - kCornerRadius), 0.0);
  double dy = std::max(std::abs(y - 0.5) - (0.5 - kCornerRadius), 0.0);
  return dx * dx + dy * dy <= kCornerRadius * kCornerRadius;
}

bool inside_white(double x, double y) {
  double dx = x - 0.5;
  double dy = y - 0.5;
  double distance = std::hypot(dx, dy);
  if (distance <= kDotRadius) return true;
  if (std::abs(distance - kArcRadius) > kArcHalfWidth) return false;
  return std::abs(std::atan2(dy, dx)) >= kArcOpening;
}

}  // namespace

std::vector<std::uint8_t> render_icon(int size) {
  const int kSamples = samples_for(size);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
  for (int row = 0; row < size; ++row) {
    for (int column = 0; column < size; ++column) {
      int covered = 0;
      int white = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          double x = (column + (sx + 0.5) / kSamples) / size;
          double y = (row + (sy + 0.5) / kSamples) / size;
          if (!inside_square(x, y)) continue;
          ++covered;
          if (inside_white(x, y)) ++white;
        }
      }
      if (covered == 0) continue;
      // Colour averaged over the covered samples; coverage becomes alpha.
      auto mix = [&](int blue_value) {
        return static_cast<std::uint8_t>((blue_value * (covered - white) + 255 * white + covered / 2) / covered);
      };
      std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(row) * size + column) * 4];
      pixel[0] = mix(0x3B);
      pixel[1] = mix(0x6F);
      pixel[2] = mix(0xD4);
      pixel[3] = static_cast<std::uint8_t>((255 * covered + kSamples * kSamples / 2) / (kSamples * kSamples));
    }
  }
  return pixels;
}

}  // namespace pelsor
