// The processes the agent started isolated (and their descendants) that are still running, read
// from the agent's record isolate/pids.txt in the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process_list.h"

namespace pelsor {

struct IsolatedProcess {
  std::string exe;
  std::uint32_t pid = 0;
  std::string mode;                           // as shown to the user
  std::optional<platform::FileTime> started;  // tells this process from a later one given its id
};

// Recorded process id -> isolation mode as shown. Bad lines are skipped; a later line wins.
std::map<std::uint32_t, std::string> parse_pids_file(std::string_view text);

// The processes that closing isolated ones must never reach, whatever the record says: the
// system's first ones (pid 4 and below), this program and every ancestor of it.
std::set<std::uint32_t> spared_processes(const std::vector<platform::ProcessInfo>& processes, std::uint32_t own_pid);

// The live processes that were recorded themselves or descend from a recorded one within five
// generations, sorted by pid. A recorded id counts only for a process that was already running
// when the record was last written: a later process has merely been given a reused id. Likewise a
// parent id counts only for a process that started no later than the child. A spared process
// (and pid 4 or below) is never listed, and when it is recorded it counts for nothing, so its
// other descendants are not listed through it either.
std::vector<IsolatedProcess> match_isolated(const std::vector<platform::ProcessInfo>& processes,
                                            const std::map<std::uint32_t, std::string>& recorded,
                                            platform::FileTime recorded_at, const std::set<std::uint32_t>& spared);

// Reads the record in the data folder and matches it against the running processes.
std::vector<IsolatedProcess> list_isolated(const std::filesystem::path& data_dir);

// Whether the listed process still runs, as the same process: once it has ended, the system may
// give its id to another one.
bool still_running(const IsolatedProcess& process);

// True while the agent's desktop watcher holds its lock.
bool desk_watcher_running();

nlohmann::json isolated_to_json(const std::vector<IsolatedProcess>& processes);

}  // namespace pelsor
