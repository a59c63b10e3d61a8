// Wine, where the Windows suites run, starts every new process with USERPROFILE taken from the
// registry (HKCU\Volatile Environment), whatever its parent's environment says. A test whose
// programs need another home writes that value too.
#pragma once

#include <string>

namespace pelsor::test {

// True in a Windows program that runs under Wine; false on Linux and on Windows itself.
bool running_under_wine();

// Sets the USERPROFILE that Wine hands to new processes; returns the value it had.
std::string set_wine_profile(const std::string& profile);

// The same for another of those variables (LOCALAPPDATA, APPDATA, ...).
std::string set_wine_environment(const std::string& name, const std::string& value);

}  // namespace pelsor::test
