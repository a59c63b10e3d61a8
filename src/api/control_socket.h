// The control socket: pelsor-cmd hands its command to the running manager of this user, so one
// process writes the settings and the manager shows every change at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "command/app_state.h"

namespace pelsor {

// The socket's file name, beside the desktop run socket: "pelsor-ctl-" and the same user part.
std::string control_socket_name();

struct ControlServerOptions {
  std::shared_ptr<AppState> state;
  // Receives a line for deskrun.log (a refused peer, a socket that could not be made).
  std::function<void(const std::string&)> log;
  // Called after a command that changes the manager's behaviour, on the connection's thread.
  std::function<void()> after_behavior_change;
  std::chrono::milliseconds receive_deadline{5000};
  // The folder of the socket; empty: the private runtime folder.
  std::filesystem::path folder;
};

// Serves one request per connection, each on a thread of its own, until a stop is requested;
// then removes the socket file. A connection beyond the server's limit, and a request over 4 MiB,
// get a failure reply saying so and nothing runs. Returns at once when the socket cannot be made
// (logged).
void serve_control(const ControlServerOptions& options, const std::stop_token& stop);

// serve_control on a thread; destroying the thread stops the server.
[[nodiscard]] std::jthread start_control_server(ControlServerOptions options);

// The manager's reply line to the request, or nothing when no manager of this user and this data
// folder answers (then the caller runs the command itself). Once the manager has taken the request,
// a connection that ends without a reply gives a failure reply of its own: the command may have
// run there. A manager that turns the connection away is left to say so, and a pipe served by
// another account (Windows) is refused with a failure reply: in neither case may the caller run
// the command beside a manager that would then keep old settings. `folder` as for the server.
std::optional<std::string> ask_manager(std::string_view request_line, const std::filesystem::path& folder = {});

}  // namespace pelsor
