// The one error a platform call reports: the operating system's own number and its text.
#pragma once

#include <string>
#include <system_error>

namespace pelsor::platform {

struct OsError {
  // errno on POSIX systems, the GetLastError value on Windows.
  int code = 0;
  // The system's text for the code followed by " (os error N)".
  std::string text;

  bool operator==(const OsError&) const = default;
};

// The error for a code of this system (errno, GetLastError).
OsError os_error(int code);

// The error the system reports for the call that just failed (errno, GetLastError()).
OsError last_os_error();

// The error a standard-library call reported; its own text when it is no system error.
OsError os_error(const std::error_code& error);

}  // namespace pelsor::platform
