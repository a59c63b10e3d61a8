/*
 * Answers requests for the program's paths, the agent's status and the behaviour settings from one
 * shared AppState, guarded by its mutex. A settings change takes the mutex, then the data folder
 * lock, lays the given members over a base copy and writes the file. Only after a successful write
 * does it update the guard switch, the running state and the tunnel, so a refused change leaves
 * all three as they were.
 */
#include "api/app_commands.h"

#include "command/args.h"
#include "hwpguard/guard_switch.h"
#include "platform/process_list.h"
#include "store/data_lock.h"
#include "tunnel/tunnel_settings.h"
#include "util/path.h"
#include "util/text.h"

namespace pelsor {

const char* const kAppVersion = PELSOR_VERSION;

namespace {

// Lower-casing comes first so that ".EXE" is cut as well: " Pelsor.EXE " becomes "pelsor", while
// "pelsor.exe.exe" keeps one ending and does not match.
std::string agent_name_form(std::string_view name) {
  std::string lowered = unicode_lower(trim(name));
  if (lowered.ends_with(".exe")) lowered.resize(lowered.size() - 4);
  return lowered;
}

// The tunnel port as given: a non-negative integer number, or a string of digits with one
// optional leading '+'; in the range 1024 to 65535.
std::optional<std::uint16_t> tunnel_port_argument(const json& value) {
  unsigned long long port = 0;
  // Must be tested before is_number_integer, which is also true for unsigned numbers; a value
  // above the signed 64-bit range would not survive the read as int64_t.
  if (value.is_number_unsigned()) {
    port = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    if (value.get<std::int64_t>() < 0) return std::nullopt;
    port = static_cast<unsigned long long>(value.get<std::int64_t>());
  } else if (value.is_string()) {
    // The limit is the full 64-bit range, so "80" parses here and is turned down by the range test
    // below.
    if (!parse_unsigned(trim(value.get_ref<const std::string&>()), ~0ULL, port)) return std::nullopt;
  } else {
    // Fractions (22022.0 too), booleans and null end here.
    return std::nullopt;
  }
  // Has to come before the narrowing: 66560 cut to 16 bits would pass as 1024.
  if (port < 1024 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace

// These keys are the ones behavior_set reads, so a new setting has to be added in both places
// under the same name.
json behavior_to_json(const BehaviorSettings& settings) {
  return json{{"stealth", settings.stealth_mode},          {"autostart", settings.autostart},
              {"tunnel", settings.tunnel_enabled},         {"tunnelVia", settings.tunnel_via},
              {"tunnelPort", settings.tunnel_remote_port}, {"hwpGuard", settings.hwp_guard},
              {"tunnelNotify", settings.tunnel_notify}};
}

// The whole name must match, so a running "pelsor-manager" does not count as the agent.
bool is_agent_running(const std::vector<std::string>& process_names) {
  for (const std::string& name : process_names) {
    std::string form = agent_name_form(name);
    if (form == "pelsor" || form == "pelsory") return true;
  }
  return false;
}

CommandResult app_info(AppState& state, const json&) {
  std::lock_guard lock(state.mutex);
  return json{{"version", kAppVersion},
              {"dataDir", path_to_utf8(state.data_dir)},
              {"hostsFile", path_to_utf8(state.data_dir / "hosts.toml")},
              {"managerFile", path_to_utf8(state.data_dir / "manager.toml")}};
}

CommandResult app_status(AppState& state, const json&) {
  size_t hosts = 0;
  {
    // The lock ends with this block, so other requests need not wait while the processes are
    // listed.
    std::lock_guard lock(state.mutex);
    if (state.hosts) hosts = state.hosts->hosts.size();
  }
  std::vector<std::string> names;
  for (const auto& process : platform::list_processes()) names.push_back(utf8_lossy(process.name));
  return json{{"running", is_agent_running(names)}, {"hosts", hosts}};
}

CommandResult behavior_get(AppState& state, const json&) {
  std::lock_guard lock(state.mutex);
  return behavior_to_json(state.behavior);
}

CommandResult behavior_set(AppState& state, const json& args) {
  std::lock_guard lock(state.mutex);
  auto data_lock = DataFolderLock::take(state.data_dir);
  if (!data_lock) return std::unexpected(data_lock.error());
  // Read under the folder lock, which is held until the function returns, so the base and the
  // write belong to one locked step.
  BehaviorSettings next = behavior_for_change(*data_lock, state.data_dir, state.behavior);
  if (auto v = arg_bool(args, "stealth")) next.stealth_mode = *v;
  if (auto v = arg_bool(args, "autostart")) next.autostart = *v;
  if (auto v = arg_bool(args, "tunnel")) next.tunnel_enabled = *v;
  if (auto v = arg_bool(args, "hwpGuard")) next.hwp_guard = *v;
  if (auto v = arg_bool(args, "tunnelNotify")) next.tunnel_notify = *v;
  // A tunnelVia that is not a string is passed over, whereas a bad tunnelPort refuses the whole
  // request, including its valid members.
  if (const json* via = arg_member(args, "tunnelVia"); via && via->is_string())
    next.tunnel_via = trimmed(via->get_ref<const std::string&>());
  if (const json* port = arg_member(args, "tunnelPort")) {
    auto value = tunnel_port_argument(*port);
    if (!value) return std::unexpected(std::string("터널 포트는 1024~65535 사이의 숫자여야 합니다"));
    next.tunnel_remote_port = *value;
  }
  if (auto written = write_behavior_file(*data_lock, state.data_dir, next); !written)
    return std::unexpected(written.error());
  // Uses next before the move below empties it.
  hwp_guard_switch().store(next.hwp_guard);
  state.behavior = std::move(next);
  // Takes its settings from state, so it follows the assignment; the mutex is still held during
  // the call.
  apply_tunnel_settings(state);
  return behavior_to_json(state.behavior);
}

}  // namespace pelsor
