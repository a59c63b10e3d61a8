#include "app/startup_args.h"

#include <string_view>

namespace pelsor {

bool has_background_flag(std::span<char* const> arguments) {
  for (const char* argument : arguments)
    if (argument && std::string_view(argument) == "--background") return true;
  return false;
}

}  // namespace pelsor
