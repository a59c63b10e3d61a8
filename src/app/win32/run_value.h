// Starting with Windows: the value "Pelsor" under the user's Run key, which set_autostart
// (app/autostart.h) writes for the running program when on, else removes (a missing value counts
// as removed). The Run key itself is never created.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/autostart.h"

namespace pelsor {

inline constexpr std::wstring_view kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::wstring_view kRunValueName = L"Pelsor";

// The command line Windows runs at logon: the program's path in double quotes, then --background.
std::wstring run_value_data(std::wstring_view program);

}  // namespace pelsor
