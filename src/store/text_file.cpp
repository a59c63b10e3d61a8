#include "store/text_file.h"

#include "platform/fs.h"
#include "util/text.h"

namespace pelsor {

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (text && !is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace pelsor
