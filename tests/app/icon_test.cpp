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

}  // namespace
}  // namespace pelsor
