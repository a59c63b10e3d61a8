// What every stand-in program of the Windows tests shares. A stand-in takes the place of a
// Windows program that Wine lacks or runs differently (PowerShell, taskkill): it is built into
// the folder of the test programs, where process creation looks before the system folder, and it
// writes down how it was started so the test can check the exact command line.
#pragma once

#include <string>
#include <vector>

namespace pelsor::standin {

// Appends one line to the file that PELSOR_STANDIN_LOG names: this program's command line,
// exactly as the system handed it over, in UTF-8. Nothing when the variable is unset.
void record_command_line();

// The arguments after the program name, as the C runtime and CommandLineToArgvW split them.
std::vector<std::string> arguments();

}  // namespace pelsor::standin
