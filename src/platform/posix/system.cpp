#include "platform/system.h"

#include "platform/fs.h"
#include "util/text.h"

namespace pelsor::platform {

const char* default_local_shell() { return "bash"; }

bool runs_on_windows() { return false; }

void use_binary_standard_streams() {}  // bytes are all there is

std::string machine_id() {
  // systemd's file, or D-Bus's where an older system keeps only that one.
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (auto text = read_file(path)) {
      std::string id = trimmed(*text);
      if (!id.empty()) return id;
    }
  }
  return {};
}

}  // namespace pelsor::platform
