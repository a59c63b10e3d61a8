// The drawn program icon: a blue rounded square, a white arc open to the right, a white dot.
#include "app/icon.h"

#include <gtest/gtest.h>

namespace pelsor {
namespace {

struct Rgba {
  int r, g, b, a;
};

Rgba at(const std::vector<std::uint8_t>& pixels, int size, double fx, double fy) {
  int x = static_cast<int>(fx * size);
  int y = static_cast<int>(fy * size);
  const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

bool is_blue(Rgba c) { return c.r == 0x3B && c.g == 0x6F && c.b == 0xD4 && c.a == 255; }
bool is_white(Rgba c) { return c.r == 255 && c.g == 255 && c.b == 255 && c.a == 255; }

TEST(Icon, DrawsThePictureInEverySize) {
  for (int size : kIconSizes) {
    auto pixels = render_icon(size);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(size) * size * 4);
    EXPECT_EQ(at(pixels, size, 0, 0).a, 0) << size << ": rounded corner";
    EXPECT_EQ(at(pixels, size, 0.999, 0.999).a, 0) << size << ": rounded corner";
    if (size < 32) continue;  // the small sizes blur the shapes together
    EXPECT_TRUE(is_blue(at(pixels, size, 0.5, 0.06))) << size << ": square edge";
    EXPECT_TRUE(is_white(at(pixels, size, 0.5, 0.5))) << size << ": dot";
    EXPECT_TRUE(is_white(at(pixels, size, 0.5 - 0.27, 0.5))) << size << ": arc on the left";
    EXPECT_TRUE(is_white(at(pixels, size, 0.5, 0.5 + 0.27))) << size << ": arc below";
    EXPECT_TRUE(is_blue(at(pixels, size, 0.5 + 0.27, 0.5))) << size << ": the arc is open to the right";
    EXPECT_TRUE(is_blue(at(pixels, size, 0.5 - 0.16, 0.5))) << size << ": between dot and arc";
  }
}

bool is_grey(Rgba c) { return c.r == 0x86 && c.g == 0x8B && c.b == 0x94 && c.a == 255; }

// The tray's "not connected" icon: the same square and arc, grey, and no dot in the middle.
TEST(Icon, OfflineVariantIsGreyWithoutTheDot) {
  for (int size : {32, 48, 256}) {
    auto pixels = render_icon(size, IconVariant::offline);
    EXPECT_TRUE(is_grey(at(pixels, size, 0.5, 0.06))) << size << ": square edge";
    EXPECT_TRUE(is_grey(at(pixels, size, 0.5, 0.5))) << size << ": no dot";
    EXPECT_TRUE(is_white(at(pixels, size, 0.5 - 0.27, 0.5))) << size << ": arc on the left";
    EXPECT_EQ(at(pixels, size, 0, 0).a, 0) << size << ": rounded corner";
  }
  EXPECT_NE(ico_file(IconVariant::offline), ico_file());
  const std::string svg = icon_svg(IconStyle::Colour, IconVariant::offline);
  EXPECT_NE(svg.find("#868B94"), std::string::npos);
  EXPECT_EQ(svg.find("#3B6FD4"), std::string::npos);
}

std::uint32_t le(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// The .ico holds every size, each a 32-bit bitmap whose rows run bottom-up in blue-green-red-alpha
// order: the pixel at the top-left of the drawing is the last row's first pixel.
TEST(Icon, IcoFileHoldsEverySizeAsTheSameDrawing) {
  const std::string ico = ico_file();
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u);
  ASSERT_EQ(le(ico, 4, 2), kIconSizes.size());
  for (std::size_t i = 0; i < kIconSizes.size(); ++i) {
    const int size = kIconSizes[i];
    const std::size_t entry = 6 + 16 * i;
    EXPECT_EQ(le(ico, entry, 1), static_cast<std::uint32_t>(size % 256)) << size;
    EXPECT_EQ(le(ico, entry + 6, 2), 32u) << size;
    const std::uint32_t bytes = le(ico, entry + 8, 4);
    const std::uint32_t offset = le(ico, entry + 12, 4);
    ASSERT_LE(static_cast<std::size_t>(offset) + bytes, ico.size()) << size;
    EXPECT_EQ(le(ico, offset + 4, 4), static_cast<std::uint32_t>(size)) << size;
    EXPECT_EQ(le(ico, offset + 8, 4), static_cast<std::uint32_t>(size * 2)) << size;
    EXPECT_EQ(le(ico, offset + 14, 2), 32u) << size;

    const auto pixels = render_icon(size);
    const int y = size / 2;
    const int x = size / 2 - size / 4;
    const std::size_t stored = offset + 40 + (static_cast<std::size_t>(size - 1 - y) * size + x) * 4;
    const std::uint8_t* drawn = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
    EXPECT_EQ(le(ico, stored, 1), drawn[2]) << size << ": blue";
    EXPECT_EQ(le(ico, stored + 1, 1), drawn[1]) << size << ": green";
    EXPECT_EQ(le(ico, stored + 2, 1), drawn[0]) << size << ": red";
    EXPECT_EQ(le(ico, stored + 3, 1), drawn[3]) << size << ": alpha";
  }
}

}  // namespace
}  // namespace pelsor
