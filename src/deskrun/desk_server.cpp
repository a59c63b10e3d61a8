#include "deskrun/desk_server.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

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

void wait_before_retry(std::chrono::milliseconds length, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, length, [] { return false; });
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

// Accepts clients until accepting fails or a stop is requested; returns the failure.
std::optional<platform::LocalError> serve_connections(const platform::LocalSocket& listener,
                                                      const DeskServerOptions& options, const std::stop_token& stop) {
  platform::LocalServerHooks hooks;
  hooks.log = options.log;
  hooks.serve = [&options](platform::LocalSocket connection) { serve_client(std::move(connection), options); };
  hooks.receive_deadline = options.receive_deadline;
  return platform::serve_local_connections(listener, hooks, stop);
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
  while (!stop.stop_requested()) {
    fs::path socket_path;
    auto listener = open_listener(socket_path, options);
    if (!listener) {
      options.status->ready = false;
      options.log(pipe_error(listener.error()));
      wait_before_retry(options.retry_pause, stop);
      continue;
    }
    options.status->ready = true;
    std::optional<platform::LocalError> error = serve_connections(*listener, options, stop);
    if (stop.stop_requested()) {
      std::error_code ignored;
      fs::remove(socket_path, ignored);
      break;
    }
    const platform::LocalError failure = error.value_or(platform::LocalError({}, platform::LocalStep::wait));
    // Without its next instance the pipe is gone; a failed wait leaves it as it was.
    if (failure.step != platform::LocalStep::wait) options.status->ready = false;
    options.log(pipe_error(failure));
    wait_before_retry(options.retry_pause, stop);
  }
}

}  // namespace pelsor
