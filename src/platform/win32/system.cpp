#include "platform/system.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace pelsor::platform {

const char* default_local_shell() { return "powershell"; }

bool runs_on_windows() { return true; }

void use_binary_standard_streams() {
  for (std::FILE* stream : {stdin, stdout, stderr}) (void)::_setmode(::_fileno(stream), _O_BINARY);
}

}  // namespace pelsor::platform
