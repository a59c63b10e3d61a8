// The icon theme folder on disk: the scalable icon is the drawn picture, and the symbolic one is
// what an icon theme hands out when a one-colour icon is asked for.
#include "app/gtk/icon_files.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/icon.h"
#include "support/temp_home.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

constexpr int kSize = 64;

struct Rgba {
  int r, g, b, a;
};

Rgba drawn(const std::vector<std::uint8_t>& pixels, int x, int y) {
  const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * kSize + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

Rgba loaded(GdkPixbuf* pixbuf, int x, int y) {
  const guchar* p =
      gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * gdk_pixbuf_get_n_channels(pixbuf);
  return {p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(pixbuf) ? p[3] : 255};
}

GdkPixbuf* load_svg(const fs::path& file) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(file.c_str(), kSize, kSize, &error);
  if (!pixbuf) ADD_FAILURE() << file << ": " << (error ? error->message : "?");
  g_clear_error(&error);
  return pixbuf;
}

class IconFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(write_icon_theme(root_.path())) << root_.path(); }

  test::TempHome root_;
  std::vector<std::uint8_t> picture_ = render_icon(kSize);
};

TEST_F(IconFiles, TheScalableIconsAreTheDrawnPictures) {
  struct Case {
    const char* file;
    IconVariant variant;
  } cases[] = {
      {"pelsor-manager.svg", IconVariant::normal},
      {"pelsor-manager-offline.svg", IconVariant::offline},
  };
  for (const auto& c : cases) {
    GdkPixbuf* svg = load_svg(root_.path() / "hicolor/scalable/apps" / c.file);
    ASSERT_TRUE(svg) << c.file;
    ASSERT_EQ(gdk_pixbuf_get_width(svg), kSize);
    const auto picture = render_icon(kSize, c.variant);
    // Edges are smoothed differently by the two renderers; the shapes must agree everywhere else.
    int differing = 0;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        Rgba a = drawn(picture, x, y);
        Rgba b = loaded(svg, x, y);
        const int difference =
            std::abs(a.a - b.a) + (a.a && b.a ? std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) : 0);
        if (difference > 96) ++differing;
      }
    }
    EXPECT_LT(differing, kSize * kSize / 50) << c.file << ": pixels that differ from the drawn icon";
    g_object_unref(svg);
  }
}

TEST_F(IconFiles, AskedForInOneColourTheThemeGivesTheSymbolicIconWithTheArcAndDotCutOut) {
  GtkIconTheme* theme = gtk_icon_theme_new();
  const std::string folder = root_.path().string();
  const gchar* path[] = {folder.c_str(), "/usr/share/icons"};
  gtk_icon_theme_set_search_path(theme, path, 2);
  GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, "pelsor-manager", 16, GTK_ICON_LOOKUP_FORCE_SYMBOLIC);
  ASSERT_TRUE(info);
  const fs::path file = gtk_icon_info_get_filename(info);
  EXPECT_EQ(file, root_.path() / "hicolor/symbolic/apps/pelsor-manager-symbolic.svg");
  EXPECT_TRUE(gtk_icon_info_is_symbolic(info));
  g_object_unref(info);
  g_object_unref(theme);

  GdkPixbuf* svg = load_svg(file);
  ASSERT_TRUE(svg);
  int colours_off = 0;
  int shape_off = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      Rgba symbolic = loaded(svg, x, y);
      Rgba colour = drawn(picture_, x, y);
      // Faint edge pixels lose colour precision to the straight alpha; the rest must be the one ink.
      if (symbolic.a >= 64 &&
          std::abs(symbolic.r - 0x2e) + std::abs(symbolic.g - 0x34) + std::abs(symbolic.b - 0x36) > 6)
        ++colours_off;
      // Opaque blue in the picture is ink in the symbolic icon; opaque white is a hole.
      const bool blue = colour.a == 255 && colour.b == 0xD4 && colour.r == 0x3B;
      const bool white = colour.a == 255 && colour.r == 255;
      if ((blue && symbolic.a < 200) || (white && symbolic.a > 55)) ++shape_off;
    }
  }
  EXPECT_EQ(colours_off, 0) << "a symbolic icon has one colour";
  EXPECT_LT(shape_off, kSize * kSize / 100);
  EXPECT_EQ(loaded(svg, kSize / 2, kSize / 2).a, 0) << "the dot is cut out";
  g_object_unref(svg);
}

}  // namespace
}  // namespace pelsor
