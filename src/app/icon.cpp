#include "app/icon.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace pelsor {

namespace {

// The drawing in units of the icon's side (0..1).
constexpr double kCornerRadius = 0.22;
constexpr double kArcRadius = 0.27;  // centre line of the arc
constexpr double kArcHalfWidth = 0.065;
constexpr double kArcOpening = std::numbers::pi / 4;  // half of the gap around the right side
constexpr double kDotRadius = 0.085;
// The square's colour, red, green and blue.
constexpr std::uint8_t kBlue[3] = {0x3B, 0x6F, 0xD4};
constexpr std::uint8_t kGrey[3] = {0x86, 0x8B, 0x94};
// Samples per axis and pixel, for smooth edges; large sizes need fewer to look as smooth, and the
// 256-pixel image is drawn at every start.
int samples_for(int size) { return size >= 64 ? 2 : 4; }

bool inside_square(double x, double y) {
  // Distance from the square shrunk by the corner radius, then compared with the radius.
  double dx = std::max(std::abs(x - 0.5) - (0.5 - kCornerRadius), 0.0);
  double dy = std::max(std::abs(y - 0.5) - (0.5 - kCornerRadius), 0.0);
  return dx * dx + dy * dy <= kCornerRadius * kCornerRadius;
}

bool inside_white(double x, double y, IconVariant variant) {
  double dx = x - 0.5;
  double dy = y - 0.5;
  double distance = std::hypot(dx, dy);
  if (distance <= kDotRadius) return variant == IconVariant::normal;
  if (std::abs(distance - kArcRadius) > kArcHalfWidth) return false;
  return std::abs(std::atan2(dy, dx)) >= kArcOpening;
}

// SVG numbers in units of a 256-pixel side, written without the locale (a decimal comma would
// break the file).
constexpr double kSvgSide = 256;

std::string svg_number(double units) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, units * kSvgSide, std::chars_format::fixed, 2);
  std::string number(text, error == std::errc() ? end : text);
  while (number.ends_with('0')) number.pop_back();
  if (number.ends_with('.')) number.pop_back();
  return number;
}

std::string svg_point(double x, double y) { return svg_number(x) + "," + svg_number(y); }

std::string arc_to(double radius, bool large, bool clockwise, double x, double y) {
  const std::string r = svg_number(radius);
  return " A" + r + "," + r + " 0 " + (large ? "1 " : "0 ") + (clockwise ? "1 " : "0 ") + svg_point(x, y);
}

std::string square_path() {
  const double r = kCornerRadius;
  return "M" + svg_point(r, 0) + " H" + svg_number(1 - r) + arc_to(r, false, true, 1, r) + " V" + svg_number(1 - r) +
         arc_to(r, false, true, 1 - r, 1) + " H" + svg_number(r) + arc_to(r, false, true, 0, 1 - r) + " V" +
         svg_number(r) + arc_to(r, false, true, r, 0) + " Z";
}

// The band between the two radii, from the lower to the upper edge of the opening, round the left;
// its ends are cut along the radius, as render_icon cuts them.
std::string arc_path() {
  const double outer = kArcRadius + kArcHalfWidth;
  const double inner = kArcRadius - kArcHalfWidth;
  const double c = std::cos(kArcOpening);
  const double s = std::sin(kArcOpening);
  return "M" + svg_point(0.5 + outer * c, 0.5 + outer * s) +
         arc_to(outer, true, true, 0.5 + outer * c, 0.5 - outer * s) + " L" +
         svg_point(0.5 + inner * c, 0.5 - inner * s) + arc_to(inner, true, false, 0.5 + inner * c, 0.5 + inner * s) +
         " Z";
}

std::string dot_path() {
  return "M" + svg_point(0.5 - kDotRadius, 0.5) + arc_to(kDotRadius, true, false, 0.5 + kDotRadius, 0.5) +
         arc_to(kDotRadius, true, false, 0.5 - kDotRadius, 0.5) + " Z";
}

}  // namespace

std::string icon_svg(IconStyle style, IconVariant variant) {
  const bool dot = variant == IconVariant::normal;
  const std::string side = svg_number(1);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::string(style == IconStyle::Symbolic ? "16" : side) + "\" height=\"" +
                    (style == IconStyle::Symbolic ? "16" : side) + "\" viewBox=\"0 0 " + side + " " + side + "\">\n";
  if (style == IconStyle::Symbolic) {
    svg += "  <path fill=\"#2e3436\" fill-rule=\"evenodd\" d=\"" + square_path() + " " + arc_path() +
           (dot ? " " + dot_path() : "") + "\"/>\n";
  } else {
    svg += std::string("  <path fill=\"") + (dot ? "#3B6FD4" : "#868B94") + "\" d=\"" + square_path() + "\"/>\n";
    svg += "  <path fill=\"#FFFFFF\" d=\"" + arc_path() + (dot ? " " + dot_path() : "") + "\"/>\n";
  }
  return svg + "</svg>\n";
}

std::vector<std::uint8_t> render_icon(int size, IconVariant variant) {
  const int kSamples = samples_for(size);
  const std::uint8_t* square = variant == IconVariant::normal ? kBlue : kGrey;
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
          if (inside_white(x, y, variant)) ++white;
        }
      }
      if (covered == 0) continue;
      // Colour averaged over the covered samples; coverage becomes alpha.
      auto mix = [&](int blue_value) {
        return static_cast<std::uint8_t>((blue_value * (covered - white) + 255 * white + covered / 2) / covered);
      };
      std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(row) * size + column) * 4];
      pixel[0] = mix(square[0]);
      pixel[1] = mix(square[1]);
      pixel[2] = mix(square[2]);
      pixel[3] = static_cast<std::uint8_t>((255 * covered + kSamples * kSamples / 2) / (kSamples * kSamples));
    }
  }
  return pixels;
}

namespace {

void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// One image of the file: a BITMAPINFOHEADER of twice the height (colour rows, then the mask rows),
// blue-green-red-alpha rows from the bottom up, then the 1-bit mask, which alpha makes unused.
std::string ico_image(int size, IconVariant variant) {
  const auto pixels = render_icon(size, variant);
  const std::uint32_t mask_row = static_cast<std::uint32_t>((size + 31) / 32 * 4);
  std::string out;
  put_le(out, 40, 4);
  put_le(out, static_cast<std::uint32_t>(size), 4);
  put_le(out, static_cast<std::uint32_t>(size * 2), 4);
  put_le(out, 1, 2);   // planes
  put_le(out, 32, 2);  // bits per pixel
  put_le(out, 0, 4);   // no compression
  put_le(out, static_cast<std::uint32_t>(size) * size * 4 + mask_row * size, 4);
  out.append(16, '\0');  // resolution and palette: unused
  for (int y = size - 1; y >= 0; --y)
    for (int x = 0; x < size; ++x) {
      const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
      out.push_back(static_cast<char>(p[2]));
      out.push_back(static_cast<char>(p[1]));
      out.push_back(static_cast<char>(p[0]));
      out.push_back(static_cast<char>(p[3]));
    }
  out.append(static_cast<std::size_t>(mask_row) * size, '\0');
  return out;
}

}  // namespace

std::string ico_file(IconVariant variant) {
  std::vector<std::string> images;
  images.reserve(std::size(kIconSizes));
  for (int size : kIconSizes) images.push_back(ico_image(size, variant));
  std::string out;
  put_le(out, 0, 2);  // reserved
  put_le(out, 1, 2);  // an icon, not a cursor
  put_le(out, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int size = kIconSizes[i];
    out.push_back(static_cast<char>(size >= 256 ? 0 : size));  // 0 stands for 256
    out.push_back(static_cast<char>(size >= 256 ? 0 : size));
    put_le(out, 0, 2);   // no palette, reserved
    put_le(out, 1, 2);   // planes
    put_le(out, 32, 2);  // bits per pixel
    put_le(out, static_cast<std::uint32_t>(images[i].size()), 4);
    put_le(out, offset, 4);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out += image;
  return out;
}

}  // namespace pelsor
