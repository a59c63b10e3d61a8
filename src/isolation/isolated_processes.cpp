#include "isolation/isolated_processes.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "platform/process.h"
#include "platform/session.h"
#include "util/text.h"

namespace pelsor {

namespace fs = std::filesystem;

namespace {

constexpr int kGenerations = 6;  // the process itself and up to five ancestors
constexpr std::uint32_t kLastSystemPid = 4;
// File times and process start times come from different clocks of different granularity.
constexpr platform::FileTime kClockTolerance = 2'000'000'000;

std::string shown_mode(std::string_view mode) {
  if (mode == "@hidden") return "숨은 화면";
  return std::string(mode);
}

}  // namespace

std::map<std::uint32_t, std::string> parse_pids_file(std::string_view text) {
  std::map<std::uint32_t, std::string> recorded;
  for (std::string_view line : split_lines(text)) {
    auto tab = line.find('\t');
    unsigned long long pid = 0;
    if (!parse_unsigned(trim(line.substr(0, tab)), 0xFFFFFFFFull, pid)) continue;
    std::string_view mode;
    if (tab != std::string_view::npos) {
      mode = line.substr(tab + 1);
      mode = mode.substr(0, mode.find('\t'));
    }
    recorded[static_cast<std::uint32_t>(pid)] = shown_mode(trim(mode));
  }
  return recorded;
}

namespace {

std::unordered_map<std::uint32_t, const platform::ProcessInfo*> index_by_pid(
    const std::vector<platform::ProcessInfo>& processes) {
  std::unordered_map<std::uint32_t, const platform::ProcessInfo*> by_pid;
  for (const auto& process : processes) by_pid[process.pid] = &process;
  return by_pid;
}

bool is_spared(std::uint32_t pid, const std::set<std::uint32_t>& spared) {
  return pid <= kLastSystemPid || spared.contains(pid);
}

// Windows keeps a process's parent id after the parent has ended and may give that id to a new
// process: one that started after the child cannot be its parent. Both times come from the same
// clock, so no tolerance is needed.
bool started_after(const platform::ProcessInfo& parent, const platform::ProcessInfo& child) {
  return parent.start_time && child.start_time && *parent.start_time > *child.start_time;
}

// The parent of a live process when it is a user process that can really be its parent.
std::optional<std::uint32_t> real_parent(const std::unordered_map<std::uint32_t, const platform::ProcessInfo*>& by_pid,
                                         std::uint32_t pid) {
  auto live = by_pid.find(pid);
  if (live == by_pid.end()) return std::nullopt;
  const std::uint32_t parent = live->second->parent_pid;
  if (parent <= kLastSystemPid) return std::nullopt;
  auto parent_live = by_pid.find(parent);
  if (parent_live != by_pid.end() && started_after(*parent_live->second, *live->second)) return std::nullopt;
  return parent;
}

}  // namespace

std::set<std::uint32_t> spared_processes(const std::vector<platform::ProcessInfo>& processes, std::uint32_t own_pid) {
  const auto by_pid = index_by_pid(processes);
  std::set<std::uint32_t> spared;
  // The walk ends at the system's first processes, at a parent we cannot see, or at a loop.
  for (std::uint32_t pid = own_pid; pid > kLastSystemPid && spared.insert(pid).second;) {
    auto live = by_pid.find(pid);
    if (live == by_pid.end()) break;
    pid = live->second->parent_pid;
  }
  return spared;
}

std::vector<IsolatedProcess> match_isolated(const std::vector<platform::ProcessInfo>& processes,
                                            const std::map<std::uint32_t, std::string>& recorded,
                                            platform::FileTime recorded_at, const std::set<std::uint32_t>& spared) {
  const auto by_pid = index_by_pid(processes);

  auto recorded_mode = [&](std::uint32_t pid) -> const std::string* {
    if (is_spared(pid, spared)) return nullptr;
    auto entry = recorded.find(pid);
    auto live = by_pid.find(pid);
    if (entry == recorded.end() || live == by_pid.end()) return nullptr;
    const auto& started = live->second->start_time;
    if (!started || *started > recorded_at + kClockTolerance) return nullptr;
    return &entry->second;
  };

  std::vector<IsolatedProcess> out;
  for (const auto& process : processes) {
    if (is_spared(process.pid, spared)) continue;
    std::uint32_t current = process.pid;
    for (int step = 0; step < kGenerations; ++step) {
      if (const std::string* mode = recorded_mode(current)) {
        out.push_back({process.name, process.pid, *mode, process.start_time});
        break;
      }
      const std::optional<std::uint32_t> parent = real_parent(by_pid, current);
      if (!parent) break;
      current = *parent;
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return out;
}

std::vector<IsolatedProcess> list_isolated(const fs::path& data_dir) {
  fs::path record = data_dir / "isolate" / "pids.txt";
  // The time first: a line added while we read is then judged against a time before it, never
  // the other way round.
  auto written = platform::file_mtime(record);
  if (!written) return {};
  auto text = platform::read_file(record);
  if (!text || !is_valid_utf8(*text)) return {};
  auto recorded = parse_pids_file(*text);
  if (recorded.empty()) return {};
  const auto processes = platform::list_processes();
  return match_isolated(processes, recorded, *written, spared_processes(processes, platform::current_pid()));
}

bool still_running(const IsolatedProcess& process) {
  for (const auto& live : platform::list_processes())
    if (live.pid == process.pid) return live.start_time == process.started;
  return false;
}

bool desk_watcher_running() { return platform::desk_guard_running(); }

nlohmann::json isolated_to_json(const std::vector<IsolatedProcess>& processes) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& process : processes)
    out.push_back({{"exe", process.exe}, {"mode", process.mode}, {"pid", process.pid}});
  return out;
}

}  // namespace pelsor
