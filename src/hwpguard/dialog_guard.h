// The guard that approves the Hangul word processor's automation-permission dialog ("allow all")
// while the user has it switched on, logging each approval once.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <stop_token>
#include <string>

#include "hwpguard/window_source.h"

namespace pelsor {

using GuardClock = std::chrono::steady_clock;

// Owned by the guard thread alone: the windows pressed recently and when.
struct GuardMemory {
  std::map<WindowHandle, GuardClock::time_point> handled;
};

using GuardLog = std::function<void(const std::string&)>;

// One cycle of the guard at the given time; returns how long to wait before the next one.
std::chrono::milliseconds guard_tick(GuardMemory& memory, const WindowSource& source, bool on,
                                     GuardClock::time_point now, const GuardLog& log);

// The guard thread's body. Opens the window source and cycles until a stop is requested (the
// manager never requests one); returns at once when the source cannot be opened (logged once).
void run_guard(const std::function<std::expected<WindowSource, std::string>()>& open_source,
               const std::atomic<bool>& on, const GuardLog& log, const std::stop_token& stop = {});

// This desktop's windows as the guard's source; the failure as the system's text.
std::expected<WindowSource, std::string> open_desktop_source();

// Starts the guard on a thread of its own over this desktop's windows, for the rest of the run,
// switched by hwp_guard_switch() and logging to hwpguard.log. Only Windows has the dialog: on
// Linux the thread logs that the desktop cannot be watched and ends.
void start_dialog_guard();

}  // namespace pelsor
