#include "hosts/host_commands.h"

#include <array>
#include <map>

#include "command/args.h"
#include "hosts/hosts_state.h"
#include "hosts/security_commands.h"
#include "proc/ssh_options.h"
#include "util/text.h"

namespace pelsor {

namespace {

const char* const kNotFound = "호스트를 찾을 수 없습니다: ";

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (auto candidate : allowed)
    if (value == candidate) return true;
  return false;
}

bool valid_host_port(std::string_view port) {
  unsigned long long value = 0;
  return parse_unsigned(port, 0xFFFFFFFFULL, value) && value >= 1 && value <= 65535;
}

using FieldErrors = std::map<std::string, std::string>;

// The first message found for a field wins.
void add_error(FieldErrors& errors, const std::string& field, const std::string& message) {
  errors.try_emplace(field, message);
}

// The fields whose rules depend on the kind of connection, and the kind itself.
void validate_kind_fields(const HostEntry& entry, const std::string& name, FieldErrors& errors) {
  const std::string kind = trimmed(entry.kind), shell = trimmed(entry.shell);
  if (kind == "local") {
    if (!shell.empty() && !is_one_of(shell, {"powershell", "cmd", "sh", "zsh", "bash"}))
      add_error(errors, "shell", "셸 값이 잘못되었습니다: " + shell);
  } else if (kind == "ssh") {
    const std::string jump = trimmed(entry.jump);
    if (trimmed(entry.host).empty()) add_error(errors, "host", "호스트 주소를 적어 주세요.");
    if (trimmed(entry.user).empty()) add_error(errors, "user", "사용자 이름을 적어 주세요.");
    if (!shell.empty() && shell != "bash" && shell != "powershell")
      add_error(errors, "shell", "원격 셸은 bash 또는 powershell 이어야 합니다 (" + shell + ")");
    if (!jump.empty() && jump == name) add_error(errors, "jump", "자기 자신을 경유할 수 없습니다.");
  } else {
    add_error(errors, "kind", "연결 종류는 이 PC 또는 SSH 여야 합니다 (" + kind + ")");
  }
}

// Whether another host of the document (not the one being edited) already has this name.
bool name_taken(const HostsDocument& document, const std::string& name, std::optional<size_t> edited_index) {
  for (size_t i = 0; i < document.hosts.size(); ++i) {
    if (edited_index && *edited_index == i) continue;
    if (trim(document.hosts[i].name) == name) return true;
  }
  return false;
}

// The field messages of one entry.
FieldErrors validate_host(const HostEntry& entry, const HostsDocument& document, std::optional<size_t> edited_index) {
  FieldErrors errors;
  const std::string name = trimmed(entry.name);
  const std::string port = trimmed(entry.port), permissions = trimmed(entry.claude_permissions);

  if (name.empty()) add_error(errors, "name", "이름을 적어 주세요.");
  validate_kind_fields(entry, name, errors);
  if (!port.empty() && !valid_host_port(port)) add_error(errors, "port", "포트는 1~65535 사이의 숫자여야 합니다.");
  if (!permissions.empty() && !is_one_of(permissions, {"skip", "accept_edits", "default"}))
    add_error(errors, "claude_permissions", "권한 값이 잘못되었습니다: " + permissions);
  if (!name.empty() && name_taken(document, name, edited_index))
    errors["name"] = "같은 이름의 호스트가 있습니다: " + name;
  return errors;
}

void resolve_jump(HostEntry& entry, const std::optional<HostsDocument>& document) {
  if (!document) return;
  const std::string_view jump = trim(entry.jump);
  if (jump.empty() || jump == trim(entry.name)) return;
  for (const HostEntry& candidate : document->hosts) {
    if (trim(candidate.name) == jump && is_ssh_host(candidate)) {
      HostEntry copy = candidate;
      copy.resolved_jump.reset();
      entry.resolved_jump = std::make_shared<const HostEntry>(std::move(copy));
      return;
    }
  }
}

}  // namespace

json host_to_json(const HostEntry& entry) {
  json out = json::object();
  for (const auto& [key, member] : kHostStringFields) out[std::string(key)] = entry.*member;
  for (const auto& [key, member] : kHostBoolFields) out[std::string(key)] = entry.*member;
  return out;
}

json hosts_to_json(const std::optional<HostsDocument>& document) {
  json list = json::array();
  if (document)
    for (const HostEntry& entry : document->hosts) list.push_back(host_to_json(entry));
  return list;
}

void apply_host_fields(HostEntry& entry, const json& object) {
  if (!object.is_object()) return;
  for (const auto& [key, member] : kHostStringFields) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) entry.*member = it->get<std::string>();
  }
  for (const auto& [key, member] : kHostBoolFields) {
    auto it = object.find(key);
    if (it != object.end() && it->is_boolean()) entry.*member = it->get<bool>();
  }
}

std::expected<HostEntry, std::string> lookup_host(AppState& state, const json& args) {
  if (const json* edited = arg_object(args, "host")) {
    HostEntry entry;
    entry.kind = "ssh";
    apply_host_fields(entry, *edited);
    resolve_jump(entry, state.hosts);
    return entry;
  }
  const std::string name = arg_string(args, "name");
  if (state.hosts) {
    for (const HostEntry& candidate : state.hosts->hosts) {
      if (candidate.name == name) {
        HostEntry entry = candidate;
        resolve_jump(entry, state.hosts);
        return entry;
      }
    }
  }
  return std::unexpected(kNotFound + name);
}

std::expected<HostEntry, std::string> lookup_host_briefly(AppState& state, const json& args) {
  std::lock_guard lock(state.mutex);
  return lookup_host(state, args);
}

CommandResult hosts_list(AppState& state, const json& args) {
  std::lock_guard lock(state.mutex);
  if (arg_bool(args, "reload") == true) reload_hosts_if_changed(state);
  json out = json::object();
  out["hosts"] = hosts_to_json(state.hosts);
  out["error"] = state.hosts_error ? json(*state.hosts_error) : json(nullptr);
  out["notes"] = state.notes;
  out["security"] = state.hosts ? policy_to_json(*state.hosts) : json(nullptr);
  return out;
}

CommandResult hosts_save_locked(AppState& state, const json& args) {
  const std::string original = arg_string(args, "original");
  const json* input = arg_object(args, "host");
  auto change = hosts_for_change(state);
  if (!change) return std::unexpected(change.error());
  HostsDocument& document = change->document;

  HostEntry entry;
  std::optional<size_t> index;
  if (!original.empty()) {
    for (size_t i = 0; i < document.hosts.size(); ++i) {
      if (document.hosts[i].name == original) {
        index = i;
        break;
      }
    }
    if (!index) return std::unexpected(kNotFound + original);
    entry = document.hosts[*index];
  } else {
    entry.kind = "ssh";
    entry.port = kDefaultSshPortText;
  }
  if (input) apply_host_fields(entry, *input);

  auto errors = validate_host(entry, document, index);
  if (!errors.empty()) return json{{"saved", false}, {"errors", errors}};

  entry.name = trimmed(entry.name);
  const std::string saved_name = entry.name;
  if (index)
    document.hosts[*index] = std::move(entry);
  else
    document.hosts.push_back(std::move(entry));
  if (auto committed = commit_hosts(state, std::move(*change)); !committed) return std::unexpected(committed.error());
  return json{{"saved", true}, {"name", saved_name}, {"hosts", hosts_to_json(state.hosts)}};
}

CommandResult hosts_save(AppState& state, const json& args) {
  std::lock_guard lock(state.mutex);
  return hosts_save_locked(state, args);
}

CommandResult hosts_delete(AppState& state, const json& args) {
  std::lock_guard lock(state.mutex);
  const std::string name = arg_string(args, "name");
  auto change = hosts_for_change(state);
  if (!change) return std::unexpected(change.error());
  HostsDocument& document = change->document;

  auto& hosts = document.hosts;
  size_t matching = std::count_if(hosts.begin(), hosts.end(), [&](const HostEntry& h) { return h.name == name; });
  if (matching > 0 && matching == hosts.size())
    return json{{"saved", false}, {"message", "호스트는 최소 한 개가 있어야 합니다."}};
  if (matching == 0) return std::unexpected(kNotFound + name);
  std::erase_if(hosts, [&](const HostEntry& h) { return h.name == name; });
  if (auto committed = commit_hosts(state, std::move(*change)); !committed) return std::unexpected(committed.error());
  return json{{"saved", true}, {"hosts", hosts_to_json(state.hosts)}};
}

}  // namespace pelsor
