#include "app/instance.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/local_ipc.h"
#include "platform/local_server.h"
#include "platform/process.h"
#include "util/text.h"

namespace pelsor {

namespace {

constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShown = "shown\n";
constexpr std::chrono::seconds kShowDeadline{5};

std::string_view kind_word(InstanceKind kind) { return kind == InstanceKind::window ? "window" : "headless"; }

void write_holder(const std::filesystem::path& path, InstanceKind kind) {
  // The lock belongs to the open file, not to its contents: rewriting them keeps it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << kind_word(kind) << ' ' << platform::current_pid() << '\n';
}

std::optional<InstanceHolder> read_holder(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return parse_instance_holder(text.str());
}

}  // namespace

InstanceClaim claim_instance(const std::optional<std::filesystem::path>& runtime_dir, InstanceKind kind) {
  if (!runtime_dir) return {};
  const auto path = *runtime_dir / kInstanceLockName;
  auto locked = platform::try_lock_file(path);
  if (!locked) return {};
  if (!*locked) return {.first = false, .lock = std::nullopt, .holder = read_holder(path)};
  write_holder(path, kind);
  return {.first = true, .lock = std::move(*locked), .holder = {}};
}

std::optional<InstanceHolder> parse_instance_holder(std::string_view file_text) {
  std::string_view text = trim(file_text);
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view kind = text.substr(0, space);
  unsigned long long pid = 0;
  if (!parse_unsigned(text.substr(space + 1), 0xFFFFFFFFull, pid)) return std::nullopt;
  if (kind != kind_word(InstanceKind::window) && kind != kind_word(InstanceKind::headless)) return std::nullopt;
  return InstanceHolder{kind == kind_word(InstanceKind::window) ? InstanceKind::window : InstanceKind::headless,
                        static_cast<std::uint32_t>(pid)};
}

std::string instance_holder_text(const std::optional<InstanceHolder>& holder) {
  if (!holder) return "알 수 없음";
  const char* what = holder->kind == InstanceKind::window ? "설정 창" : "백그라운드 서비스";
  return std::string(what) + " (pid " + std::to_string(holder->pid) + ")";
}

std::jthread serve_show_requests(const std::filesystem::path& runtime_dir, std::function<void()> show,
                                 std::function<void(const std::string&)> log) {
  return std::jthread([path = runtime_dir / kInstanceSocketName, show = std::move(show),
                       log = std::move(log)](const std::stop_token& stop) {
    auto listener = platform::listen_local(path);
    if (!listener) {
      if (log) log("창 표시 소켓을 만들지 못했다: " + listener.error().text);
      return;
    }
    platform::LocalServerHooks hooks;
    hooks.log = log;
    hooks.receive_deadline = kShowDeadline;
    hooks.serve = [&show](platform::LocalSocket connection) {
      if (platform::receive_line(connection, kShowRequest.size()) != kShowRequest) return;
      show();
      (void)platform::send_once(connection, kShown);
    };
    (void)platform::serve_local_connections(*listener, hooks, stop);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  });
}

bool ask_first_to_show(const std::filesystem::path& runtime_dir) {
  auto connection = platform::connect_local(runtime_dir / kInstanceSocketName);
  if (!connection) return false;
  (void)platform::set_deadline(*connection, kShowDeadline);
  if (!platform::send_once(*connection, kShowRequest)) return false;
  return platform::receive_line(*connection, kShown.size()) == kShown;
}

}  // namespace pelsor
