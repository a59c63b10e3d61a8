#include "tunnel/holder_reply.h"

#include <algorithm>

#include "tunnel/session_record.h"
#include "util/text.h"

namespace pelsor {

namespace {

std::unexpected<std::string> unknown_reply(std::string_view line) {
  return std::unexpected("알 수 없는 응답: " + std::string(line));
}

// "<word> <pid> <start> <uid> <own uid> <age> <name>"
std::expected<ForwardHolder, std::string> parse_process_line(std::string_view line) {
  auto fields = split_fields(line, 7);
  unsigned long long pid = 0, start = 0, uid = 0, own = 0, age = 0;
  if (fields.size() != 7 || !parse_unsigned(fields[1], UINT32_MAX, pid) ||
      !parse_unsigned(fields[2], UINT64_MAX, start) || !parse_unsigned(fields[3], UINT32_MAX, uid) ||
      !parse_unsigned(fields[4], UINT32_MAX, own) || !parse_unsigned(fields[5], UINT64_MAX, age) || fields[6].empty())
    return unknown_reply(line);
  return ForwardHolder{static_cast<std::uint32_t>(pid), start, static_cast<std::uint32_t>(uid),
                       static_cast<std::uint32_t>(own), age,   printable_name(fields[6])};
}

// "<word> <uid>"
std::expected<std::uint32_t, std::string> parse_uid_line(std::string_view line) {
  auto fields = split_fields(line, 2);
  unsigned long long uid = 0;
  if (fields.size() != 2 || !parse_unsigned(fields[1], UINT32_MAX, uid)) return unknown_reply(line);
  return static_cast<std::uint32_t>(uid);
}

// The "holder" line, or the "listener" line with the "session" lines after it; returns the index
// of the first line after them.
std::expected<size_t, std::string> parse_listener(const std::vector<std::string>& lines, HolderReply& reply) {
  const std::string& first = lines[0];
  if (first.starts_with("holder ")) {
    auto holder = parse_process_line(first);
    if (!holder) return std::unexpected(holder.error());
    reply.kind = HolderReply::Kind::holder;
    reply.holder = std::move(*holder);
    return 1;
  }
  if (!first.starts_with("listener ")) return unknown_reply(first);
  auto uid = parse_uid_line(first);
  if (!uid) return std::unexpected(uid.error());
  reply.kind = HolderReply::Kind::sessions;
  reply.listener_uid = *uid;
  size_t next = 1;
  for (; next < lines.size() && lines[next].starts_with("session "); ++next) {
    auto session = parse_process_line(lines[next]);
    if (!session) return std::unexpected(session.error());
    reply.sessions.push_back(std::move(*session));
  }
  return next;
}

// "ended <pid>": only a process the script showed can be one it ended, and each only once.
std::expected<void, std::string> parse_ended_line(std::string_view line, HolderReply& reply) {
  auto ended = parse_uid_line(line);
  auto shown = [&](std::uint32_t pid) {
    if (reply.kind == HolderReply::Kind::holder) return reply.holder.pid == pid;
    return std::ranges::any_of(reply.sessions, [&](const ForwardHolder& s) { return s.pid == pid; });
  };
  if (!line.starts_with("ended ") || !ended || !shown(*ended) ||
      std::ranges::find(reply.ended, *ended) != reply.ended.end())
    return unknown_reply(line);
  reply.ended.push_back(*ended);
  return {};
}

}  // namespace

std::expected<HolderReply, std::string> parse_holder_reply(std::string_view text) {
  std::vector<std::string> lines;
  for (auto line : split_lines(text))
    if (has_non_space(line)) lines.push_back(trimmed(line));
  if (lines.empty()) return std::unexpected(std::string("응답 없음"));
  HolderReply reply;
  // The one line of the outcomes that end the script at once.
  auto single = [&](HolderReply::Kind kind) -> std::expected<HolderReply, std::string> {
    if (lines.size() > 1) return unknown_reply(lines[1]);
    reply.kind = kind;
    return reply;
  };
  const std::string& first = lines[0];
  if (first == "free") return single(HolderReply::Kind::free);
  if (first == "unsupported") return single(HolderReply::Kind::unsupported);
  if (first.starts_with("hidden ")) {
    auto uid = parse_uid_line(first);
    if (!uid) return std::unexpected(uid.error());
    reply.listener_uid = *uid;
    return single(HolderReply::Kind::hidden);
  }
  auto next = parse_listener(lines, reply);
  if (!next) return std::unexpected(next.error());
  for (; *next < lines.size() && lines[*next].starts_with("ended "); ++*next)
    if (auto ended = parse_ended_line(lines[*next], reply); !ended) return std::unexpected(ended.error());
  if (*next < lines.size()) return unknown_reply(lines[*next]);
  return reply;
}

bool is_sshd_name(std::string_view name) { return name == "sshd" || name == "sshd-session"; }

std::string holder_text(const ForwardHolder& holder) { return holder.name + " pid " + std::to_string(holder.pid); }

std::string holder_description(const HolderReply& reply) {
  switch (reply.kind) {
    case HolderReply::Kind::free: return "포트가 비어 있음";
    case HolderReply::Kind::hidden: return "다른 계정(uid " + std::to_string(reply.listener_uid) + ")의 프로그램";
    case HolderReply::Kind::unsupported: return "서버에 /proc/net/tcp 가 없음";
    case HolderReply::Kind::sessions: {
      if (reply.sessions.empty()) return "이 계정의 볼 수 없는 프로그램";
      std::string text = "이 계정의 ssh 접속 중 하나 (sshd";
      for (const auto& session : reply.sessions)
        text += " pid " + std::to_string(session.pid) + " " + std::to_string(session.age_seconds) + "초 전 시작,";
      text.pop_back();
      return text + ")";
    }
    case HolderReply::Kind::holder: break;
  }
  const ForwardHolder& holder = reply.holder;
  return holder_text(holder) + ", uid " + std::to_string(holder.uid) + " (접속 계정 uid " +
         std::to_string(holder.own_uid) + "), " + std::to_string(holder.age_seconds) + "초 전 시작";
}

}  // namespace pelsor
