#include "platform/system.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/win32/win.h"

namespace pelsor::platform {

const char* default_local_shell() { return "powershell"; }

bool runs_on_windows() { return true; }

void use_binary_standard_streams() {
  for (std::FILE* stream : {stdin, stdout, stderr}) (void)::_setmode(::_fileno(stream), _O_BINARY);
}

std::string machine_id() {
  // The 64-bit view: a 32-bit process would otherwise read the redirected key, which has no value.
  wchar_t value[128] = {};
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size) != ERROR_SUCCESS)
    return {};
  return from_wide(value);
}

}  // namespace pelsor::platform
