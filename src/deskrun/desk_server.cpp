#include "deskrun/desk_server.h"

#include <optional>

#include "deskrun/desk_protocol.h"
#include "platform/desk_script.h"
#include "platform/detached_process.h"
#include "platform/env.h"
#include "platform/local_ipc.h"
#include "platform/local_server.h"
#include "platform/session.h"
#include "store/runtime_folder.h"
#include "util/path.h"
#include "util/text.h"

namespace pelsor {

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadLimit = 8191;      // reading stops once more than this has arrived
constexpr size_t kShownPathLimit = 200;  // a refused path is logged up to this many characters

// A path as the log shows it: its first characters only, so a client cannot fill the log.
std::string shown_path(const std::string& path) {
  size_t characters = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const bool starts_character = (static_cast<unsigned char>(path[i]) & 0xC0) != 0x80;
    if (starts_character && ++characters > kShownPathLimit) return path.substr(0, i) + "…";
  }
  return path;
}

std::string pipe_error(const platform::LocalError& error) {
  std::string_view what = "연결 대기 실패";
  if (error.step == platform::LocalStep::access_rule)
    what = "보안 설명자 생성 실패";
  else if (error.step == platform::LocalStep::create)
    what = "파이프 생성 실패";
  return "파이프 오류: " + std::string(what) + " " + std::to_string(error.code);
}

std::expected<platform::LocalSocket, platform::LocalError> open_listener(fs::path& socket_path,
                                                                         const DeskServerOptions& options) {
  auto folder = prepare_socket_folder(options.log);
  if (!folder) return std::unexpected(folder.error());
  socket_path = *folder / path_from_utf8(desk_socket_name());
  return platform::listen_local(socket_path);
}

std::string run_folder(const std::string& folder, const DeskServerOptions& options) {
  if (auto reason = run_folder_refusal(folder, platform::user_temp_dir())) {
    options.log("거부: " + *reason + " (" + shown_path(folder) + ")");
    return "ERR " + *reason;
  }
  auto started = platform::start_detached(platform::run_script_command(run_folder_script(folder)));
  if (!started) return "ERR 실행 실패: " + started.error().text;
  options.status->runs.fetch_add(1);
  return "OK";
}

std::string answer(std::string_view bytes, const DeskServerOptions& options) {
  DeskRequest request = parse_desk_request(bytes);
  switch (request.kind) {
    case DeskRequest::Kind::ping: return "PONG " PELSOR_VERSION;
    case DeskRequest::Kind::run: return run_folder(request.path, options);
    case DeskRequest::Kind::unknown: break;
  }
  return "ERR 알 수 없는 요청";
}

void serve_client(platform::LocalSocket connection, const DeskServerOptions& options) {
  std::string reply = answer(platform::receive_line(connection, kReadLimit), options);
  (void)platform::send_once(connection, reply + "\n");
}

// Sets up the socket, trying again after each failure until it works or a stop is requested.
std::optional<platform::LocalSocket> open_listener_until_stopped(fs::path& socket_path,
                                                                 const DeskServerOptions& options,
                                                                 const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    auto listener = open_listener(socket_path, options);
    if (listener) return std::move(*listener);
    options.status->ready = false;
    options.log(pipe_error(listener.error()));
    platform::wait_unless_stopped(options.retry_pause, stop);
  }
  return std::nullopt;
}

}  // namespace

std::string desk_socket_name() {
  // Windows always names the user in USERNAME; a Linux session often does not, and then the
  // account's own name keeps the socket apart from other users' and from a nameless default.
  auto user = platform::env_var("USERNAME");
  if (!user || user->empty()) user = platform::account_name();
  return "pelsor-desk-" + (user && is_valid_utf8(*user) ? *user : std::string());
}

void serve_desk(const DeskServerOptions& options, const std::stop_token& stop) {
  // Without our own user the pipe could not be kept to that user: no pipe at all then.
  if (!platform::own_user_known()) {
    options.log("사용자 SID 를 읽지 못해 화면 세션 실행 대행을 켜지 않았다");
    return;
  }
  fs::path socket_path;
  auto listener = open_listener_until_stopped(socket_path, options, stop);
  if (!listener) return;
  options.status->ready = true;
  platform::LocalServerHooks hooks;
  hooks.log = options.log;
  hooks.serve = [&options](platform::LocalSocket connection) { serve_client(std::move(connection), options); };
  hooks.receive_deadline = options.receive_deadline;
  hooks.busy_reply = "ERR 연결이 너무 많다 (최대 " + std::to_string(platform::kMaxConnections) + "개)\n";
  platform::serve_local_connections(*listener, hooks, stop);
  std::error_code ignored;
  fs::remove(socket_path, ignored);
}

}  // namespace pelsor
