#include "hosts/claude_commands.h"

#include "command/args.h"
#include "hosts/host_commands.h"
#include "hosts/hosts_state.h"
#include "util/text.h"

namespace pelsor {

namespace {

// The trimmed permission mode of the first host of that name; empty when there is none.
std::string current_permissions(const AppState& state, const std::string& name) {
  if (!state.hosts) return {};
  for (const HostEntry& entry : state.hosts->hosts)
    if (entry.name == name) return trimmed(entry.claude_permissions);
  return {};
}

}  // namespace

CommandResult claude_get(AppState& state, const json& args) {
  std::lock_guard lock(state.mutex);
  // By name only: a `host` member of the request must not stand in for the stored host.
  auto entry = lookup_host(state, json{{"name", arg_string(args, "name")}});
  if (!entry) return std::unexpected(entry.error());
  std::string permissions = trimmed(entry->claude_permissions);
  if (permissions.empty()) permissions = "skip";
  return json{{"claude", entry->claude}, {"workdir", entry->workdir}, {"permissions", permissions}};
}

CommandResult claude_set(AppState& state, const json& args) {
  std::lock_guard lock(state.mutex);
  const std::string name = arg_string(args, "name");
  json host = json::object();
  for (const char* key : {"claude", "workdir"})
    if (const json* value = arg_member(args, key); value && value->is_string()) host[key] = *value;
  if (const json* value = arg_member(args, "permissions"); value && value->is_string()) {
    reload_hosts_if_changed(state);
    // "skip" is what an empty setting means already; writing it would only add a key to the file.
    if (!(current_permissions(state, name).empty() && *value == "skip")) host["claude_permissions"] = *value;
  }
  return hosts_save_locked(state, json{{"original", name}, {"host", std::move(host)}});
}

}  // namespace pelsor
