#include "platform/codepage.h"

#include "platform/win32/win.h"

namespace pelsor::platform {

std::optional<std::string> decode_cp949(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  const int size = static_cast<int>(bytes.size());
  const int length = ::MultiByteToWideChar(949, 0, bytes.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(949, 0, bytes.data(), size, wide.data(), length);
  return from_wide(wide);
}

}  // namespace pelsor::platform
