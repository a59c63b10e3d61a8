// Facts about the system the program runs on.
#pragma once

#include <string>

namespace pelsor::platform {

// The shell of this PC's host in a new host list: the one every installation of the system has.
const char* default_local_shell();

// True on Windows, where the desktop automation (the dialog guard) exists; the settings page
// shows its desktop-services card only then.
bool runs_on_windows();

// Standard input, output and error carry bytes exactly as written: no line-end translation,
// which Windows' C runtime would otherwise add (a reply line would end in CR LF there).
void use_binary_standard_streams();

// This PC's installation id, the same for every user and every run: /etc/machine-id, or
// Windows' MachineGuid. Empty when the system has none that can be read.
std::string machine_id();

}  // namespace pelsor::platform
