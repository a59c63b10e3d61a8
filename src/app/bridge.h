// The page bridge: what the page's requests need from a window program on their way through the
// request path (api/request_path.h): posted replies, worker threads and the file dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/request_path.h"
#include "app/user_event.h"

namespace pelsor {

// A file type offered by the file dialog.
struct FileType {
  std::string name;
  std::vector<std::string> patterns;
  std::vector<std::string> mime_types;
};

// The file types for a filter argument. Empty: the dialog's own single type for all files.
std::vector<FileType> file_types(std::string_view filter);

// Runs the job on a new thread that is never joined; when no thread can be had, runs it here and
// now (answering late rather than never). The shells' start_worker hook.
void run_detached(std::function<void()> job);

// The request path's hooks both shells give the page (their web view's message handler runs
// handle_request with them on the window thread): replies and behaviour changes posted into the
// window's event loop through `poster` (anything with a post of a UserEvent), so a reply script
// never runs inside the web view's message callback; slow work on threads of their own; and the
// shell's own file dialog.
template <typename Poster>
RequestHooks posting_bridge_hooks(const Poster& poster, decltype(RequestHooks::pick) pick) {
  RequestHooks hooks;
  hooks.reply = [poster](std::uint64_t id, std::string reply) { poster.post(ReplyEvent{std::move(reply), id}); };
  hooks.after_behavior_change = [poster] { poster.post(ApplyBehaviorEvent{}); };
  hooks.start_worker = run_detached;
  hooks.pick = std::move(pick);
  return hooks;
}

}  // namespace pelsor
