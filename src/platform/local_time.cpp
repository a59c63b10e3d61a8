#include "platform/local_time.h"

#include <ctime>

#include "platform/clock.h"

namespace pelsor::platform {

std::string format_local_time(std::int64_t unix_seconds, const char* format) {
  const std::tm local = local_tm(unix_seconds);
  char buffer[128];
  const size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

std::string local_now_text(const char* format) { return format_local_time(unix_now(), format); }

CivilDate local_today() {
  const std::tm local = local_tm(unix_now());
  return CivilDate{local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday)};
}

}  // namespace pelsor::platform
