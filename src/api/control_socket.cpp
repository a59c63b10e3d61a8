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

constexpr std::size_t kRequestLimit = std::size_t{4} * 1024 * 1024;  // a request line longer than this is not served
constexpr std::size_t kReplyLimit = std::size_t{256} * 1024 * 1024;
constexpr const char* kCutOff =
    "실행 중인 관리자가 답하기 전에 연결이 끊겼습니다. 명령이 실행되었는지 확인한 뒤 다시 시도해 주세요.";

std::optional<fs::path> server_folder(const ControlServerOptions& options) {
  if (!options.folder.empty()) return options.folder;
  auto prepared = prepare_socket_folder(options.log);
  if (!prepared) return std::nullopt;
  return *prepared;
}

void serve_connection(platform::LocalSocket connection, const ControlServerOptions& options) {
  std::string line = platform::receive_line(connection, kRequestLimit);
  if (line.empty() || line.back() != '\n') return;  // silent, gone or too long: nothing to answer
  // Also after a behaviour change the reply goes last: once pelsor-cmd has it, the manager follows.
  if (auto reply = answer_request(options.state, line, options.after_behavior_change))
    (void)platform::send_once(connection, *reply + "\n");
}

// Why a request got no reply: nobody took the connection, or the manager took it and then ended
// the connection without a reply (it quit or crashed meanwhile), so it may have run the command.
enum class Unanswered : std::uint8_t { no_manager, cut_off };

// One request and its reply line on a new connection.
std::expected<std::string, Unanswered> exchange(const fs::path& socket_path, std::string_view request_line) {
  auto connection = platform::connect_local(socket_path);
  if (!connection) return std::unexpected(Unanswered::no_manager);
  std::string request(request_line);
  if (!request.ends_with('\n')) request += '\n';
  if (!platform::send_once(*connection, request)) return std::unexpected(Unanswered::cut_off);
  std::string reply = platform::receive_line(*connection, kReplyLimit);
  if (!reply.ends_with('\n')) return std::unexpected(Unanswered::cut_off);
  reply.pop_back();
  return reply;
}

// True when the manager at the socket works on the data folder this process would use.
bool serves_our_data_folder(const fs::path& socket_path) {
  auto reply = exchange(socket_path, R"({"id":0,"cmd":"app.info"})");
  if (!reply) return false;
  json parsed = json::parse(*reply, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("data") || !parsed["data"].is_object()) return false;
  const json& folder = parsed["data"]["dataDir"];
  return folder.is_string() && folder.get<std::string>() == path_to_utf8(home_dir() / ".pelsor");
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
  (void)platform::serve_local_connections(*listener, hooks, stop);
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
  if (!serves_our_data_folder(socket_path)) return std::nullopt;
  auto reply = exchange(socket_path, request_line);
  if (reply) return *reply;
  // The manager ended after the question above and never took the request: it runs here, once.
  if (reply.error() == Unanswered::no_manager) return std::nullopt;
  // The manager had the request and may have run it: running it here as well could install a key
  // or run a host's start-up commands a second time.
  return reply_text(std::unexpected(std::string(kCutOff)));
}

}  // namespace pelsor
