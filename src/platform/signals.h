// The requests to end that a service receives from outside (systemd's stop, Ctrl+C).
#pragma once

namespace pelsor::platform {

// Holds the end requests back from this thread and every thread it starts afterwards, so that
// wait_for_end_request receives them. Call it first, before any thread is started.
void hold_end_requests();

// Waits until an end request arrives (after hold_end_requests).
void wait_for_end_request();

}  // namespace pelsor::platform
