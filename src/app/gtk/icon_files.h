// The program icon as GDK images and as an icon theme folder on disk (for the tray host, which
// loads icons by name, and for the installed launcher).
// Needs: libgdk-pixbuf-2.0-dev.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <filesystem>
#include <string>

namespace pelsor {

inline constexpr const char* kIconName = "pelsor-manager";

// A new image of the icon (the caller owns the reference).
GdkPixbuf* icon_pixbuf(int size);

// Writes <root>/hicolor/<N>x<N>/apps/pelsor-manager.png in every size, leaving files that already
// hold the same picture untouched.
[[nodiscard]] std::expected<void, std::string> write_icon_theme(const std::filesystem::path& root);

}  // namespace pelsor
