#include "platform/process_list.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <string_view>
#include <thread>

#include "util/text.h"

namespace pelsor::platform {

namespace {

std::string proc_path(std::uint32_t pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

// The few fields of /proc/<pid>/stat we use.
struct StatFields {
  std::string comm;
  char state = '?';
  std::uint32_t parent_pid = 0;
  unsigned long long start_ticks = 0;  // clock ticks after boot
};

std::optional<StatFields> read_stat(std::uint32_t pid) {
  auto text = read_file(proc_path(pid, "stat"));
  if (!text) return std::nullopt;
  // The short name sits in parentheses and may itself hold spaces and parentheses.
  auto open = text->find('(');
  auto close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  StatFields out;
  out.comm = text->substr(open + 1, close - open - 1);
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  while (!rest.empty()) {
    auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    auto end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  // fields[0] is the state (field 3 of the file), fields[1] the parent, fields[19] the start time.
  unsigned long long parent = 0;
  if (fields.size() < 20 || fields[0].empty() || !parse_unsigned(fields[1], 0xFFFFFFFFull, parent) ||
      !parse_unsigned(fields[19], ~0ull, out.start_ticks))
    return std::nullopt;
  out.state = fields[0][0];
  out.parent_pid = static_cast<std::uint32_t>(parent);
  return out;
}

bool is_dead_state(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// Seconds since the epoch at which the system booted.
std::optional<long long> boot_time() {
  auto text = read_file("/proc/stat");
  if (!text) return std::nullopt;
  for (std::string_view line : split_lines(*text)) {
    if (!line.starts_with("btime ")) continue;
    unsigned long long value = 0;
    if (parse_unsigned(trim(line.substr(6)), ~0ull, value)) return static_cast<long long>(value);
  }
  return std::nullopt;
}

std::string image_name(std::uint32_t pid, const std::string& comm) {
  std::string link = proc_path(pid, "exe");
  char buf[4096];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return comm;
  std::string target(buf, static_cast<size_t>(n));
  // A program file replaced or removed since the start (an upgrade) is still the same program.
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  auto slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return base.empty() ? comm : base;
}

std::vector<std::string> arguments(std::uint32_t pid) {
  std::vector<std::string> out;
  auto text = read_file(proc_path(pid, "cmdline"));
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto end = rest.find('\0');
    out.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

std::vector<std::uint32_t> process_ids() {
  std::vector<std::uint32_t> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir)) {
    unsigned long long pid = 0;
    if (entry->d_name[0] != '+' && parse_unsigned(entry->d_name, 0xFFFFFFFFull, pid))
      out.push_back(static_cast<std::uint32_t>(pid));
  }
  ::closedir(dir);
  return out;
}

bool is_running(std::uint32_t pid) {
  auto stat = read_stat(pid);
  return stat && !is_dead_state(stat->state);
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> out;
  const auto boot = boot_time();
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  for (std::uint32_t pid : process_ids()) {
    auto stat = read_stat(pid);
    // A zombie has ended; only its exit status is left for its parent to collect.
    if (!stat || is_dead_state(stat->state)) continue;
    ProcessInfo info;
    info.pid = pid;
    info.parent_pid = stat->parent_pid;
    info.name = image_name(pid, stat->comm);
    if (boot && ticks_per_second > 0) {
      auto ticks = static_cast<FileTime>(stat->start_ticks);
      info.start_time = *boot * 1'000'000'000 + ticks / ticks_per_second * 1'000'000'000 +
                        ticks % ticks_per_second * 1'000'000'000 / ticks_per_second;
    }
    info.args = arguments(pid);
    out.push_back(std::move(info));
  }
  return out;
}

bool kill_process_tree(std::uint32_t pid) {
  const auto target = static_cast<pid_t>(pid);
  if (target <= 0 || !is_running(pid) || ::kill(target, 0) != 0) return false;
  // Stopping ourselves would leave nobody to send the kill.
  const auto stop = [self = ::getpid()](pid_t member) {
    if (member != self) (void)::kill(member, SIGSTOP);
  };
  stop(target);

  // Stop the tree first, so that no member can start a new child between the scan and the kill;
  // scan again until no new descendant turns up.
  std::set<std::uint32_t> tree{pid};
  for (bool grew = true; grew;) {
    grew = false;
    for (std::uint32_t candidate : process_ids()) {
      if (tree.contains(candidate)) continue;
      auto stat = read_stat(candidate);
      if (!stat || is_dead_state(stat->state) || !tree.contains(stat->parent_pid)) continue;
      stop(static_cast<pid_t>(candidate));
      tree.insert(candidate);
      grew = true;
    }
  }

  bool killed = ::kill(target, SIGKILL) == 0;
  for (std::uint32_t member : tree)
    if (member != pid) (void)::kill(static_cast<pid_t>(member), SIGKILL);

  // A killed process is gone (or left for its parent to collect) a moment later; wait for that,
  // so that a caller that looks again sees the tree ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (std::uint32_t member : tree) {
    while (is_running(member) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return killed;
}

bool image_is_program(std::string_view image_name, std::string_view program) { return image_name == program; }

}  // namespace pelsor::platform
