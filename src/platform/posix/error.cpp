#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace pelsor::platform {

OsError os_error(int code) {
  return {code, std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"};
}

OsError last_os_error() { return os_error(errno); }

OsError os_error(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return os_error(error.value());
  return {error.value(), error.message()};
}

}  // namespace pelsor::platform
