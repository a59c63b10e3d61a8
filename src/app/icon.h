// The program icon, drawn in code so that the window, the tray and the installed launcher show
// the same picture: a #3B6FD4 rounded square with a white arc open to the right and a white dot.
// The tray's "not connected" variant has a grey square and no dot.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pelsor {

// The square sizes the icon is made in.
inline constexpr std::array<int, 6> kIconSizes{16, 24, 32, 48, 64, 256};

enum class IconVariant : std::uint8_t {
  normal,
  offline,  // the tunnel is on and not connected
};

// size x size pixels, row by row, 4 bytes each: red, green, blue and (straight) alpha.
std::vector<std::uint8_t> render_icon(int size, IconVariant variant = IconVariant::normal);

enum class IconStyle : std::uint8_t {
  Colour,    // the picture as render_icon draws it
  Symbolic,  // one colour: the square, with the arc and the dot cut out (desktops recolour it)
};

// The same drawing as an SVG document, for the scalable and the symbolic icon.
std::string icon_svg(IconStyle style, IconVariant variant = IconVariant::normal);

// A Windows icon file (.ico) holding the drawing in every size of kIconSizes, 32 bits per pixel
// with straight alpha, as uncompressed bitmaps.
std::string ico_file(IconVariant variant = IconVariant::normal);

}  // namespace pelsor
