#include "api/request_path.h"

#include <utility>

#include "api/dispatch.h"
#include "command/args.h"

namespace pelsor {

namespace {

constexpr const char* kWindowOnly = "창에서만 쓸 수 있는 명령입니다: ";

void run_dialog(const CommandRequest& request, const RequestHooks& hooks) {
  if (!hooks.pick) {
    hooks.reply(request.id, reply_text(std::unexpected(kWindowOnly + request.cmd)));
    return;
  }
  // The reply follows when the user answers.
  hooks.pick(pick_request(request.cmd, request.args),
             [reply = hooks.reply, id = request.id](std::optional<std::string> path) {
               reply(id, reply_text(path ? json(*path) : json(nullptr)));
             });
}

void run_command(AppState& state, const CommandRequest& request, const RequestHooks& hooks) {
  hooks.reply(request.id, reply_text(dispatch_command(state, request.cmd, request.args)));
  const CommandInfo* command = find_command(request.cmd);
  if (command && command->changes_behavior && hooks.after_behavior_change) hooks.after_behavior_change();
}

}  // namespace

PickRequest pick_request(std::string_view cmd, const json& args) {
  PickRequest request;
  request.folder = cmd == "pick.folder";
  request.title = arg_string(args, "title");
  if (!request.folder) request.filter = arg_string(args, "filter");
  return request;
}

void handle_request(const std::shared_ptr<AppState>& state, std::string_view text, const RequestHooks& hooks) {
  std::optional<CommandRequest> request = parse_request(text);
  if (!request) return;
  if (needs_window(request->cmd)) {
    run_dialog(*request, hooks);
    return;
  }
  if (is_worker_command(request->cmd) && hooks.start_worker) {
    // The job owns what it needs: the caller's request and hooks may be gone when it runs.
    hooks.start_worker([state, hooks, request = std::move(*request)] { run_command(*state, request, hooks); });
    return;
  }
  run_command(*state, *request, hooks);
}

std::optional<std::string> answer_request(const std::shared_ptr<AppState>& state, std::string_view text,
                                          const std::function<void()>& after_behavior_change) {
  std::optional<std::string> answer;
  RequestHooks hooks;
  hooks.reply = [&answer](std::uint64_t, std::string reply) { answer = std::move(reply); };
  hooks.after_behavior_change = after_behavior_change;
  handle_request(state, text, hooks);
  return answer;
}

}  // namespace pelsor
