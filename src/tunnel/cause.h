// Why the tunnel is down, in words a user can act on: each failed attempt is read from ssh's exit
// code and its standard error (OpenSSH's own messages, which do not change with the language of
// the system) and named as one of a few causes, each with one Korean sentence that says what
// happened and what to do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tunnel/tunnel.h"

namespace pelsor {

enum class TunnelCause : std::uint8_t {
  unknown_name,      // the server's name does not resolve
  refused,           // nothing listens on the server's ssh port, or it closed the connection at once
  no_answer,         // the connection or its greeting timed out
  no_route,          // this PC has no path to the server's network
  host_key_changed,  // the server's host key differs from the known one
  host_key_unknown,  // the host key is not known and not accepted automatically
  login_refused,     // the server did not accept the key
  port_held,         // the server refused the forward: its port is in use
  dropped,           // an established connection was lost (keep-alive, reset, closed)
  ssh_missing,       // ssh itself could not be started
  other,
};

// The cause of an ssh exit. `stderr_text` is all ssh said.
TunnelCause classify_tunnel_exit(int exit_code, std::string_view stderr_text, std::uint16_t remote_port);

// The sentence for a cause. `held_by` says who holds the port, when the server told.
std::string tunnel_cause_text(TunnelCause cause, const TunnelConfig& config, int exit_code,
                              std::string_view held_by = {});

}  // namespace pelsor
