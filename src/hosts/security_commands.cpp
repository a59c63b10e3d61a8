#include "hosts/security_commands.h"

#include <re2/re2.h>

#include "command/args.h"
#include "hosts/hosts_state.h"
#include "util/text.h"

namespace pelsor {

namespace {

// Joins with line feeds and splits again, so an entry holding a line break becomes two lines.
std::vector<std::string> relined(const std::vector<std::string>& entries) {
  std::string joined;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) joined += '\n';
    joined += entries[i];
  }
  std::vector<std::string> lines;
  for (auto line : split_lines(joined)) lines.emplace_back(line);
  return lines;
}

// The patterns one cleaned element is stored as: each of its lines, trimmed, empty ones dropped.
std::vector<std::string> stored_lines(std::string_view element) {
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(element)) {
    std::string pattern = trimmed(line);
    if (!pattern.empty()) lines.push_back(std::move(pattern));
  }
  return lines;
}

// Why the element cannot be stored: it does not compile, or one of the lines it is stored as
// does not (the agent reads every stored line as a pattern of its own).
std::optional<std::string> element_error(const std::string& element) {
  if (auto error = pattern_error(element)) return error;
  for (const std::string& line : stored_lines(element))
    if (auto error = pattern_error(line)) return error;
  return std::nullopt;
}

}  // namespace

const std::vector<std::string>& default_deny_patterns() {
  static const std::vector<std::string> patterns{
      R"((?i)\brm\s+-rf\s+/(\s|$))",
      R"((?i)\bmkfs)",
      R"((?i)\b(shutdown|reboot|poweroff)\b)",
      R"((?i)format\s+[a-z]:)",
      R"((?i)Remove-Item\s+.*-Recurse.*\s[A-Za-z]:\\?\s*$)",
  };
  return patterns;
}

json policy_to_json(const HostsDocument& document) {
  const auto& source = document.deny ? *document.deny : default_deny_patterns();
  return json{{"list", relined(source)}, {"custom", document.deny.has_value()}};
}

std::optional<std::string> pattern_error(const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  RE2 compiled(pattern, options);
  if (compiled.ok()) return std::nullopt;
  auto lines = split_lines(compiled.error());
  std::string_view last = lines.empty() ? std::string_view{} : lines.back();
  return trimmed(last);
}

CommandResult security_get(AppState& state, const json&) {
  std::lock_guard lock(state.mutex);
  if (!state.hosts) return std::unexpected(state.hosts_error.value_or(""));
  return policy_to_json(*state.hosts);
}

CommandResult security_set(AppState& state, const json& args) {
  std::vector<std::string> cleaned;
  if (const json* list = arg_member(args, "list"); list && list->is_array()) {
    for (const json& element : *list) {
      if (!element.is_string()) continue;
      std::string pattern = trimmed(element.get_ref<const std::string&>());
      if (!pattern.empty()) cleaned.push_back(std::move(pattern));
    }
  }
  for (size_t i = 0; i < cleaned.size(); ++i) {
    if (auto error = element_error(cleaned[i]))
      return json{{"saved", false}, {"index", i}, {"message", "정규식이 올바르지 않습니다: " + *error}};
  }

  std::lock_guard lock(state.mutex);
  auto change = hosts_for_change(state);
  if (!change) return std::unexpected(change.error());
  HostsDocument& document = change->document;
  std::vector<std::string> patterns;
  for (const std::string& element : cleaned) std::ranges::move(stored_lines(element), std::back_inserter(patterns));
  if (patterns.empty() || patterns == default_deny_patterns())
    document.deny.reset();
  else
    document.deny = std::move(patterns);
  if (auto committed = commit_hosts(state, std::move(*change)); !committed) return std::unexpected(committed.error());
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): commit_hosts has just stored the document.
  return json{{"saved", true}, {"security", policy_to_json(*state.hosts)}};
}

CommandResult security_reset(AppState& state, const json&) { return security_set(state, json::object()); }

}  // namespace pelsor
