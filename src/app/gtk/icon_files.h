// The program icon as GDK images and as an icon theme folder on disk (for the tray host, which
// loads icons by name, and for the installed launcher).
// Needs: libgdk-pixbuf-2.0-dev.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <filesystem>
#include <string>

#include "app/icon.h"

namespace pelsor {

inline constexpr const char* kIconName = "pelsor-manager";
// The tray's icon while the tunnel is on and not connected.
inline constexpr const char* kOfflineIconName = "pelsor-manager-offline";

// A new image of the icon (the caller owns the reference).
GdkPixbuf* icon_pixbuf(int size, IconVariant variant = IconVariant::normal);

// Writes <root>/hicolor/<N>x<N>/apps/pelsor-manager.png in every size, the scalable
// pelsor-manager.svg and the symbolic pelsor-manager-symbolic.svg (which panels that draw their
// icons in one colour ask for), and the same for pelsor-manager-offline, leaving files that
// already hold the same picture untouched.
[[nodiscard]] std::expected<void, std::string> write_icon_theme(const std::filesystem::path& root);

}  // namespace pelsor
