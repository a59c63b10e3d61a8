#include "app/bridge.h"

#include <system_error>
#include <thread>

#include "api/dispatch.h"
#include "command/args.h"

namespace pelsor {

namespace {

// The file dialogs are the bridge's own: they need the window, so no other front end has them.
bool is_pick_command(std::string_view name) { return name == "pick.file" || name == "pick.folder"; }

}  // namespace

void run_detached(std::function<void()> job) {
  try {
    std::thread(job).detach();
  } catch (const std::system_error&) {
    job();
  }
}

bool is_worker_command(std::string_view name) {
  if (is_pick_command(name)) return true;
  const CommandInfo* command = find_command(name);
  return command && command->thread == CommandThread::worker;
}

std::vector<FileType> file_types(std::string_view filter) {
  if (filter != "exe") return {};
  // Programs on Linux usually have no extension, so the executable types also go by content.
  return {
      {"실행 파일",
       {"*.exe", "*.cmd", "*.bat"},
       {"application/x-executable", "application/x-pie-executable", "application/x-sharedlib",
        "application/x-shellscript", "application/x-msdownload", "application/x-ms-dos-executable",
        "application/x-bat"}},
      // "*.*" would hide every file without a dot, which is most programs here.
      {"모든 파일", {"*"}, {}},
  };
}

PickRequest pick_request(std::string_view cmd, const json& args) {
  PickRequest request;
  request.folder = cmd == "pick.folder";
  request.title = arg_string(args, "title");
  if (!request.folder) request.filter = arg_string(args, "filter");
  return request;
}

void handle_page_message(const std::shared_ptr<AppState>& state, std::string_view text, const BridgeHooks& hooks) {
  std::optional<CommandRequest> request = parse_request(text);
  if (!request) return;
  const std::uint64_t id = request->id;

  // Dialogs belong to the window thread; the reply follows when the user answers.
  if (request->cmd.starts_with("pick.")) {
    auto post_reply = hooks.post_reply;
    hooks.pick(pick_request(request->cmd, request->args), [post_reply, id](std::optional<std::string> path) {
      post_reply(id, reply_text(path ? json(*path) : json(nullptr)));
    });
    return;
  }

  if (is_worker_command(request->cmd)) {
    hooks.start_worker([state, post_reply = hooks.post_reply, request = std::move(*request)] {
      post_reply(request.id, reply_text(dispatch_command(*state, request.cmd, request.args)));
    });
    return;
  }

  hooks.post_reply(id, reply_text(dispatch_command(*state, request->cmd, request->args)));
  // Also after a failure: the window then shows the settings that are really in force.
  const CommandInfo* command = find_command(request->cmd);
  if (command && command->changes_behavior) hooks.post_apply_behavior();
}

}  // namespace pelsor
