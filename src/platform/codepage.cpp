#include "platform/codepage.h"

#include "util/text.h"

namespace pelsor::platform {

std::string decode_output(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  if (auto text = decode_cp949(bytes); text && !text->empty()) return *text;
  return utf8_lossy(bytes);
}

}  // namespace pelsor::platform
