// The page bridge: turns a request text from the page into exactly one reply (or silence for an
// unusable request), running each command where it belongs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/user_event.h"
#include "command/app_state.h"
#include "command/envelope.h"

namespace pelsor {

// pick.file and pick.folder.
struct PickRequest {
  bool folder = false;
  std::string title;   // empty: the dialog keeps its own title
  std::string filter;  // "exe" offers the executable types first
};

// A file type offered by the file dialog.
struct FileType {
  std::string name;
  std::vector<std::string> patterns;
  std::vector<std::string> mime_types;
};

// The file types for a filter argument. Empty: the dialog's own single type for all files.
std::vector<FileType> file_types(std::string_view filter);

PickRequest pick_request(std::string_view cmd, const json& args);

// How the bridge reaches the rest of the program. Every hook may be called from the window thread;
// post_reply is also called from worker threads and from the pick callback.
struct BridgeHooks {
  std::function<void(std::uint64_t id, std::string reply)> post_reply;
  std::function<void()> post_apply_behavior;
  // Runs the job on a new thread of its own (never joined).
  std::function<void(std::function<void()> job)> start_worker;
  // Opens the dialog on the window thread and calls back once with the chosen path or nothing.
  std::function<void(PickRequest, std::function<void(std::optional<std::string>)>)> pick;
};

// Runs the job on a new thread that is never joined; when no thread can be had, runs it here and
// now (answering late rather than never). The shells' start_worker hook.
void run_detached(std::function<void()> job);

// The hooks both shells give the bridge: replies and behaviour changes posted into the window's
// event loop through `poster` (anything with a post of a UserEvent), slow work on threads of their
// own, and the shell's own file dialog.
template <typename Poster>
BridgeHooks posting_bridge_hooks(Poster poster, decltype(BridgeHooks::pick) pick) {
  BridgeHooks hooks;
  hooks.post_reply = [poster](std::uint64_t id, std::string reply) { poster.post(ReplyEvent{std::move(reply), id}); };
  hooks.post_apply_behavior = [poster] { poster.post(ApplyBehaviorEvent{}); };
  hooks.start_worker = run_detached;
  hooks.pick = std::move(pick);
  return hooks;
}

// The commands whose work is slow (ssh processes, file scans, dialogs).
bool is_worker_command(std::string_view name);

// The web view's message handler, on the window thread.
void handle_page_message(const std::shared_ptr<AppState>& state, std::string_view text, const BridgeHooks& hooks);

}  // namespace pelsor
