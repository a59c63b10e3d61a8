// The one road of a request to the command service, whether it comes from the settings page or
// from pelsor-cmd through the control socket: which commands need the window, where a command
// runs, and what follows a behaviour change. The front ends only say how they do each of these.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command/app_state.h"
#include "command/envelope.h"

namespace pelsor {

// pick.file and pick.folder.
struct PickRequest {
  bool folder = false;
  std::string title;   // empty: the dialog keeps its own title
  std::string filter;  // "exe" offers the executable types first
};

PickRequest pick_request(std::string_view cmd, const json& args);

// How a front end answers. `reply` may be called from any thread the other hooks use.
struct RequestHooks {
  // Receives the reply text of a request: exactly once for every usable request.
  std::function<void(std::uint64_t id, std::string reply)> reply;
  // Called after the reply of a command that changes the program's behaviour, also after a
  // failed one, so the program follows the settings that are really in force.
  std::function<void()> after_behavior_change;
  // Runs a slow command's job off the caller's thread; empty: the caller's thread runs it.
  std::function<void(std::function<void()> job)> start_worker;
  // Opens the window's file dialog and calls back once with the chosen path or nothing. Empty in
  // a front end without a window, whose window commands then fail.
  std::function<void(PickRequest, std::function<void(std::optional<std::string>)>)> pick;
};

// Answers the request text through the hooks: nothing at all for a request that must be dropped
// (see parse_request), else exactly one reply.
void handle_request(const std::shared_ptr<AppState>& state, std::string_view text, const RequestHooks& hooks);

// The reply text of a request run in a front end without a window and without worker threads
// (the control socket, pelsor-cmd on its own); nothing for a request that must be dropped.
std::optional<std::string> answer_request(const std::shared_ptr<AppState>& state, std::string_view text,
                                          const std::function<void()>& after_behavior_change = {});

}  // namespace pelsor
