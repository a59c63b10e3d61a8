#include "tunnel/session_record.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/fs.h"
#include "store/activity_log.h"
#include "util/path.h"
#include "util/text.h"

namespace pelsor {

namespace {

using json = nlohmann::json;

constexpr std::string_view kSessionWord = "pelsor-session ";

bool is_id_text(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

json session_json(const OwnSession& session) {
  return {{"pid", session.pid},
          {"start", session.start},
          {"boot", session.boot},
          {"uid", session.uid},
          {"name", session.name}};
}

std::optional<OwnSession> session_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto number = [&](const char* key, std::uint64_t max) -> std::optional<std::uint64_t> {
    auto found = value.find(key);
    if (found == value.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() > max) return std::nullopt;
    return found->get<std::uint64_t>();
  };
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  auto pid = number("pid", UINT32_MAX), start = number("start", UINT64_MAX), uid = number("uid", UINT32_MAX);
  auto boot = text("boot"), name = text("name");
  if (!pid || *pid == 0 || !start || !uid || !boot || !is_id_text(*boot) || !name) return std::nullopt;
  return OwnSession{static_cast<std::uint32_t>(*pid), *start, *boot, static_cast<std::uint32_t>(*uid),
                    printable_name(*name)};
}

SessionRecord empty_record(const TunnelConfig& config, std::string_view machine) {
  return {std::string(machine), config.host, config.user, config.port, config.remote_port, {}};
}

}  // namespace

std::optional<SessionLine> parse_session_line(std::string_view line) {
  line = trim(line);
  if (!line.starts_with(kSessionWord)) return std::nullopt;
  line.remove_prefix(kSessionWord.size());
  if (line == "none") return SessionLine{};
  auto fields = split_fields(line, 5);
  unsigned long long pid = 0, start = 0, uid = 0;
  if (fields.size() != 5 || !parse_unsigned(fields[0], UINT32_MAX, pid) || pid == 0 ||
      !parse_unsigned(fields[1], UINT64_MAX, start) || !is_id_text(fields[2]) ||
      !parse_unsigned(fields[3], UINT32_MAX, uid) || fields[4].empty())
    return std::nullopt;
  return SessionLine{OwnSession{static_cast<std::uint32_t>(pid), start, std::string(fields[2]),
                                static_cast<std::uint32_t>(uid), printable_name(fields[4])}};
}

std::string printable_name(std::string_view name) {
  std::string out;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out.push_back(c);
  return out;
}

std::optional<std::filesystem::path> session_record_path(std::string_view machine) {
  // The id becomes part of a file name: only the characters an id is made of.
  if (!is_id_text(machine)) return std::nullopt;
  return ActivityLog::folder() / path_from_utf8("tunnel-sessions-" + std::string(machine) + ".json");
}

SessionRecord load_session_record(const TunnelConfig& config, std::string_view machine) {
  SessionRecord record = empty_record(config, machine);
  auto path = session_record_path(machine);
  if (!path) return record;
  auto text = platform::read_file(*path);
  if (!text) return record;
  const auto value = json::parse(*text, nullptr, false);
  if (!value.is_object()) return record;
  auto member = [&](const char* key) { return value.contains(key) ? value.at(key) : json(); };
  // A record of another tunnel, or another machine's file copied here, says nothing about ours.
  if (member("machine") != std::string(machine) || member("host") != config.host || member("user") != config.user ||
      member("port") != config.port || member("remote_port") != config.remote_port)
    return record;
  const json sessions = member("sessions");
  if (!sessions.is_array()) return record;
  for (const auto& item : sessions)
    if (auto session = session_from_json(item)) record.sessions.push_back(std::move(*session));
  return record;
}

std::expected<void, std::string> save_session_record(const SessionRecord& record) {
  auto path = session_record_path(record.machine);
  if (!path) return std::unexpected(std::string("이 PC 의 machine id 가 없습니다"));
  json sessions = json::array();
  for (const auto& session : record.sessions) sessions.push_back(session_json(session));
  const json value{{"machine", record.machine},
                   {"host", record.host},
                   {"user", record.user},
                   {"port", record.port},
                   {"remote_port", record.remote_port},
                   {"sessions", std::move(sessions)}};
  // Replacement characters instead of an exception for a name that is not UTF-8.
  auto written = platform::replace_file(*path, value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
  if (!written) return std::unexpected("쓰기 실패: " + written.error().text);
  return {};
}

std::expected<void, std::string> record_own_session(const TunnelConfig& config, std::string_view machine,
                                                    const OwnSession& session) {
  SessionRecord record = load_session_record(config, machine);
  std::erase(record.sessions, session);
  record.sessions.push_back(session);
  if (record.sessions.size() > kRecordedSessions)
    record.sessions.erase(record.sessions.begin(),
                          record.sessions.end() - static_cast<std::ptrdiff_t>(kRecordedSessions));
  return save_session_record(record);
}

std::expected<void, std::string> forget_own_session(const TunnelConfig& config, std::string_view machine,
                                                    const OwnSession& session) {
  SessionRecord record = load_session_record(config, machine);
  if (std::erase(record.sessions, session) == 0) return {};
  return save_session_record(record);
}

}  // namespace pelsor
