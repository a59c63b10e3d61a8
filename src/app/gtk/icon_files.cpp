#include "app/gtk/icon_files.h"

#include <cstring>

#include "app/icon.h"
#include "platform/fs.h"
#include "util/path.h"

namespace pelsor {

GdkPixbuf* icon_pixbuf(int size, IconVariant variant) {
  std::vector<std::uint8_t> pixels = render_icon(size, variant);
  g_autoptr(GBytes) bytes = g_bytes_new(pixels.data(), pixels.size());
  return gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
}

namespace {

// Writes the file unless it already holds the content, so an unchanged icon keeps its time stamp
// and the icon caches stay valid.
std::expected<void, std::string> write_if_changed(const std::filesystem::path& file, const std::string& content) {
  if (auto existing = platform::read_file(file); existing && *existing == content) return {};
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(file.parent_path().string() + ": " + platform::os_error(ec).text);
  if (auto written = platform::replace_file(file, content); !written)
    return std::unexpected(file.string() + ": " + written.error().text);
  return {};
}

// One icon of the theme, by name, in every size and style.
std::expected<void, std::string> write_theme_icon(const std::filesystem::path& theme, const std::string& name,
                                                  IconVariant variant) {
  if (auto written = write_if_changed(theme / "scalable/apps" / path_from_utf8(name + ".svg"),
                                      icon_svg(IconStyle::Colour, variant));
      !written)
    return written;
  if (auto written = write_if_changed(theme / "symbolic/apps" / path_from_utf8(name + "-symbolic.svg"),
                                      icon_svg(IconStyle::Symbolic, variant));
      !written)
    return written;
  for (int size : kIconSizes) {
    g_autoptr(GdkPixbuf) pixbuf = icon_pixbuf(size, variant);
    g_autofree gchar* png = nullptr;
    gsize length = 0;
    g_autoptr(GError) error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &png, &length, "png", &error, nullptr))
      return std::unexpected(error ? error->message : "PNG");
    const std::string content(png, length);

    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    if (auto written = write_if_changed(theme / folder / "apps" / path_from_utf8(name + ".png"), content); !written)
      return written;
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_icon_theme(const std::filesystem::path& root) {
  const auto theme = root / "hicolor";
  if (auto written = write_theme_icon(theme, kIconName, IconVariant::normal); !written) return written;
  return write_theme_icon(theme, kOfflineIconName, IconVariant::offline);
}

}  // namespace pelsor
