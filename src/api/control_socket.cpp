#include "api/control_socket.h"

#include <cstdint>
#include <expected>
#include <utility>

#include "api/request_path.h"
#include "command/envelope.h"
#include "deskrun/desk_server.h"
#include "platform/local_ipc.h"
#include "platform/local_server.h"
#include "platform/session.h"
#include "store/data_dir.h"
#include "store/runtime_folder.h"
#include "util/path.h"

namespace pelsor {

namespace fs = std::filesystem;

namespace {

// A request line (with its line end) longer than this is not served, and told so.
constexpr std::size_t kRequestLimit = std::size_t{4} * 1024 * 1024;
constexpr std::size_t kReplyLimit = std::size_t{256} * 1024 * 1024;
constexpr const char* kCutOff =
    "실행 중인 관리자가 답하기 전에 연결이 끊겼습니다. 명령이 실행되었는지 확인한 뒤 다시 시도해 주세요.";
constexpr const char* kTooLarge = "요청이 너무 큽니다 (최대 4 MiB). 명령은 실행되지 않았습니다.";
std::string failure_line(const std::string& message) { return reply_text(std::unexpected(message)) + "\n"; }

std::string busy_line() {
  return failure_line("실행 중인 관리자가 동시에 받을 수 있는 연결(" + std::to_string(platform::kMaxConnections) +
                      "개)이 모두 쓰이고 있습니다. 명령은 실행되지 않았습니다. 잠시 뒤 다시 시도해 주세요.");
}

std::optional<fs::path> server_folder(const ControlServerOptions& options) {
  if (!options.folder.empty()) return options.folder;
  auto prepared = prepare_socket_folder(options.log);
  if (!prepared) return std::nullopt;
  return *prepared;
}

void serve_connection(platform::LocalSocket connection, const ControlServerOptions& options) {
  std::string line = platform::receive_line(connection, kRequestLimit);
  // Cut off unread: the client learns that nothing ran, rather than finding the connection gone.
  if (line.size() > kRequestLimit) {
    (void)platform::send_once(connection, failure_line(kTooLarge));
    return;
  }
  if (line.empty() || line.back() != '\n') return;  // silent, gone or out of time: nothing to answer
  auto reply = answer_request(options.state, line, options.after_behavior_change);
  if (!reply) return;
  // The command may have run for minutes (ssh); the client has the same time again to take the reply.
  (void)platform::set_deadline(connection, options.receive_deadline);
  // Also after a behaviour change the reply goes last: once pelsor-cmd has it, the manager follows.
  (void)platform::send_once(connection, *reply + "\n");
}

// Why a request got no reply: nobody took the connection; the manager took it and then ended the
// connection without a reply (it quit or crashed meanwhile), so it may have run the command; or
// what serves the name runs as another user, and was told nothing.
struct Unanswered {
  enum class Why : std::uint8_t { no_manager, cut_off, other_user } why;
  std::string who;  // other_user: the server, as the system names it
};

// One request and its reply line on a new connection.
std::expected<std::string, Unanswered> exchange(const fs::path& socket_path, std::string_view request_line) {
  auto connection = platform::connect_local(socket_path);
  if (!connection) {
    if (connection.error().other_user)
      return std::unexpected(Unanswered{Unanswered::Why::other_user, connection.error().text});
    return std::unexpected(Unanswered{Unanswered::Why::no_manager, {}});
  }
  std::string request(request_line);
  if (!request.ends_with('\n')) request += '\n';
  // A failed send is no end yet: the manager may have answered before it read it all (a request
  // too large, a full house), and its reply is waiting to be read.
  (void)platform::send_once(*connection, request);
  std::string reply = platform::receive_line(*connection, kReplyLimit);
  if (!reply.ends_with('\n')) return std::unexpected(Unanswered{Unanswered::Why::cut_off, {}});
  reply.pop_back();
  return reply;
}

// The reply to give for a request the manager did not answer; nothing when it runs here.
std::optional<std::string> unanswered_reply(const Unanswered& unanswered) {
  switch (unanswered.why) {
    case Unanswered::Why::no_manager: return std::nullopt;
    case Unanswered::Why::other_user:
      return reply_text(std::unexpected("관리자의 제어 파이프를 다른 사용자 계정의 프로그램이 열어 두었습니다 (" +
                                        unanswered.who + "). 요청을 보내지 않았고 명령도 실행하지 않았습니다."));
    case Unanswered::Why::cut_off: break;
  }
  return reply_text(std::unexpected(std::string(kCutOff)));
}

// True when the manager's reply to app.info names the data folder this process would use.
bool serves_our_data_folder(const std::string& info_reply) {
  json parsed = json::parse(info_reply, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("data") || !parsed["data"].is_object()) return false;
  const json& folder = parsed["data"]["dataDir"];
  return folder.is_string() && folder.get<std::string>() == path_to_utf8(home_dir() / ".pelsor");
}

// A failure reply: the manager refused the connection (every place taken).
bool is_refusal(const std::string& reply) {
  json parsed = json::parse(reply, nullptr, false);
  return parsed.is_object() && parsed.value("ok", true) == false;
}

}  // namespace

std::string control_socket_name() {
  constexpr std::string_view kDeskPrefix = "pelsor-desk-";
  std::string desk = desk_socket_name();
  return "pelsor-ctl-" + desk.substr(kDeskPrefix.size());
}

void serve_control(const ControlServerOptions& options, const std::stop_token& stop) {
  auto folder = server_folder(options);
  if (!folder) {
    if (options.log) options.log("제어 소켓을 만들지 못했다: 실행 폴더를 쓸 수 없다");
    return;
  }
  const fs::path socket_path = *folder / path_from_utf8(control_socket_name());
  auto listener = platform::listen_local(socket_path);
  if (!listener) {
    if (options.log) options.log("제어 소켓을 만들지 못했다: " + std::to_string(listener.error().code));
    return;
  }
  platform::LocalServerHooks hooks;
  hooks.log = options.log;
  hooks.serve = [&options](platform::LocalSocket connection) { serve_connection(std::move(connection), options); };
  hooks.receive_deadline = options.receive_deadline;
  hooks.busy_reply = busy_line();
  platform::serve_local_connections(*listener, hooks, stop);
  std::error_code ignored;
  fs::remove(socket_path, ignored);
}

std::jthread start_control_server(ControlServerOptions options) {
  return std::jthread([options = std::move(options)](const std::stop_token& stop) { serve_control(options, stop); });
}

std::optional<std::string> ask_manager(std::string_view request_line, const fs::path& folder) {
  const fs::path socket_path = (folder.empty() ? socket_folder() : folder) / path_from_utf8(control_socket_name());
  // No look at the file system first: a Windows pipe is no file, and a missing socket or pipe
  // fails the connection at once anyway.
  auto info = exchange(socket_path, R"({"id":0,"cmd":"app.info"})");
  // Cut off before it was asked anything that matters: no manager to speak of.
  if (!info) return info.error().why == Unanswered::Why::other_user ? unanswered_reply(info.error()) : std::nullopt;
  // A manager of ours that turns us away says so: running the command here beside it would leave
  // it with old settings. Whose manager it is stays unknown then, and one user has one.
  if (is_refusal(*info)) return *info;
  if (!serves_our_data_folder(*info)) return std::nullopt;
  auto reply = exchange(socket_path, request_line);
  if (reply) return *reply;
  // The manager ended after the question above and never took the request: it runs here, once.
  // Once the manager had the request, it may have run it: running it here as well could install a
  // key or run a host's start-up commands a second time.
  return unanswered_reply(reply.error());
}

}  // namespace pelsor
