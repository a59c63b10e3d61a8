// The desktop run pipe: a local socket through which the agent, running without the user's
// desktop, asks us to start the script of a run folder.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "deskrun/desk_status.h"

namespace pelsor {

struct DeskServerOptions {
  // Receives each line for deskrun.log.
  std::function<void(const std::string&)> log;
  DeskStatus* status = nullptr;
  // Wait after a failed set-up, before the next attempt.
  std::chrono::milliseconds retry_pause{2000};
  // How long a client may take to bring its whole request.
  std::chrono::milliseconds receive_deadline{5000};
};

// The socket's file name, with the user name of this session.
std::string desk_socket_name();

// Serves clients, each on a thread of its own, until a stop is requested (the manager never requests one).
void serve_desk(const DeskServerOptions& options, const std::stop_token& stop);

}  // namespace pelsor
