#include "platform/signals.h"

#include "platform/win32/win.h"

namespace pelsor::platform {

namespace {

// Set by Ctrl+C, Ctrl+Break, closing the console, logging off or shutting down.
HANDLE end_event() {
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI on_console_event(DWORD) {
  ::SetEvent(end_event());
  return TRUE;  // handled: the process ends when the waiting thread lets it
}

}  // namespace

void hold_end_requests() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

void wait_for_end_request() { ::WaitForSingleObject(end_event(), INFINITE); }

}  // namespace pelsor::platform
