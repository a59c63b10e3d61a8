#include "app/gtk/fonts.h"

#include <fontconfig/fontconfig.h>
#include <woff2/decode.h>
#include <woff2/output.h>

#include <array>
#include <cstdint>

#include "app/page_server.h"
#include "platform/fs.h"
#include "platform/session.h"
#include "util/path.h"

namespace pelsor {

namespace {

// fontconfig reads fonts from files only, and the text shaper behind GTK reads plain OpenType, not
// the compressed web font the page uses: each face is unpacked and written out; a file that already
// holds it is left alone.
constexpr std::array<std::string_view, 2> kFaces{"Pretendard-Regular", "Pretendard-SemiBold"};
constexpr std::size_t kFontLimit = 32 << 20;

std::expected<std::string, std::string> unpack(std::string_view web_font) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(web_font.data());
  std::string font(std::min(woff2::ComputeWOFF2FinalSize(data, web_font.size()), kFontLimit), '\0');
  woff2::WOFF2StringOut out(&font);
  out.SetMaxSize(kFontLimit);
  if (!woff2::ConvertWOFF2ToTTF(data, web_font.size(), &out)) return std::unexpected(std::string("WOFF2"));
  font.resize(out.Size());
  return font;
}

std::expected<void, std::string> add_face(const std::filesystem::path& folder, std::string_view name) {
  auto content = unpack(serve_page("/fonts/" + std::string(name) + ".woff2").body);
  if (!content) return std::unexpected(std::string(name) + ": " + content.error());
  const std::filesystem::path file =
      folder / path_from_utf8(std::string(name) + (content->starts_with("OTTO") ? ".otf" : ".ttf"));
  if (auto existing = platform::read_file(file); !existing || *existing != *content) {
    if (auto written = platform::replace_file(file, *content); !written)
      return std::unexpected(file.string() + ": " + written.error().text);
  }
  const auto* path = reinterpret_cast<const FcChar8*>(file.c_str());
  if (!FcConfigAppFontAddFile(nullptr, path)) return std::unexpected(file.string() + ": fontconfig");
  return {};
}

}  // namespace

std::expected<void, std::string> add_embedded_fonts(const std::filesystem::path& folder) {
  if (auto prepared = platform::prepare_private_folder(folder); !prepared)
    return std::unexpected(folder.string() + ": " + prepared.error().text);
  for (std::string_view name : kFaces) {
    if (auto added = add_face(folder, name); !added) return added;
  }
  return {};
}

}  // namespace pelsor
