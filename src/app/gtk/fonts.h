// Korean in GTK's own widgets (the window title, error boxes, the file dialog) on systems without
// a Korean font: the page's embedded Pretendard faces join this process's fontconfig set.
// Needs: libfontconfig-dev.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace pelsor {

// Writes the embedded faces into the private folder (made if missing, kept only for us) and adds
// them to the fonts of this process. Call before GTK draws its first text.
[[nodiscard]] std::expected<void, std::string> add_embedded_fonts(const std::filesystem::path& folder);

}  // namespace pelsor
