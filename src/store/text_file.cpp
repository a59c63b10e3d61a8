#include "store/text_file.h"

#include "platform/fs.h"
#include "util/text.h"

namespace pelsor {

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) return std::unexpected(text.error().text);
  if (!is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*text);
}

std::expected<void, std::string> make_parent_folder(const std::filesystem::path& path) {
  if (!path.has_parent_path()) return {};
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("폴더 만들기 실패: " + platform::os_error(ec).text);
  return {};
}

std::expected<void, std::string> replace_settings_file(const DataFolderLock&, const std::filesystem::path& path,
                                                       std::string_view content) {
  if (auto written = platform::replace_file(path, content, platform::TempName::fixed); !written)
    return std::unexpected("쓰기 실패: " + written.error().text);
  return {};
}

}  // namespace pelsor
