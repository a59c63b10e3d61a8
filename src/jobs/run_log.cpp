#include "jobs/run_log.h"

#include <array>

#include "api/args.h"
#include "store/text_file.h"
#include "util/text.h"
#include "util/time.h"

namespace pelsor {

namespace {

json missing_day() { return json{{"exists", false}, {"rows", json::array()}, {"total", 0}, {"truncated", false}}; }

constexpr std::array<unsigned char, 256> kAsciiLower = [] {
  std::array<unsigned char, 256> table{};
  for (size_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
  return table;
}();

// Whether an ASCII line, lower-cased, contains the lower-cased needle; no copy is made.
bool ascii_contains_folded(std::string_view line, std::string_view needle) {
  if (needle.size() > line.size()) return false;
  const auto* hay = reinterpret_cast<const unsigned char*>(line.data());
  const auto* pat = reinterpret_cast<const unsigned char*>(needle.data());
  const size_t last = line.size() - needle.size();
  for (size_t i = 0; i <= last; ++i) {
    if (kAsciiLower[hay[i]] != pat[0]) continue;
    size_t k = 1;
    while (k < needle.size() && kAsciiLower[hay[i + k]] == pat[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// The search runs on the raw JSON text of the line, with full Unicode lower-casing of both sides.
// An ASCII line lowers the same way with a table, so only other lines go through ICU.
bool line_matches(std::string_view line, std::string_view lowered_query) {
  if (is_ascii(line)) return ascii_contains_folded(line, lowered_query);
  return unicode_lower(line).find(lowered_query) != std::string::npos;
}

// A number member, or null when it is absent.
json optional_number(const json& record, std::string_view key) {
  const auto value = arg_int64(record, key);
  return value ? json(*value) : json(nullptr);
}

json day_row(const json& record) {
  const std::string ts = arg_string(record, "ts");
  const auto moment = parse_rfc3339(ts);
  return json{
      {"t", moment ? format_local_time(*moment, "%H:%M:%S") : ts},
      {"tool", arg_string(record, "tool")},
      {"host", arg_string(record, "host")},
      {"code", optional_number(record, "exit_code")},
      {"dur", optional_number(record, "duration_ms")},
      {"cmd", arg_string(record, "text")},
      {"denied", arg_bool(record, "denied").value_or(false)},
  };
}

}  // namespace

json day_log(const std::filesystem::path& data_dir, std::string_view date, std::string_view query) {
  const CivilDate day = parse_calendar_date(date).value_or(local_today());
  // Only the validated date reaches the path, so no argument can lead outside logs/.
  auto text = read_utf8_file(data_dir / "logs" / (date_text(day) + ".jsonl"));
  if (!text) return missing_day();

  const std::string lowered_query = unicode_lower(trim(query));
  const std::vector<std::string_view> lines = split_lines(*text);
  json rows = json::array();
  size_t total = 0;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!has_non_space(*line)) continue;
    if (!lowered_query.empty() && !line_matches(*line, lowered_query)) continue;
    // Every match is checked to be JSON so that `total` is exact, but only the rows returned are
    // built; a line the agent is still writing is not JSON and is skipped.
    if (rows.size() < kDayLogRowLimit) {
      json record = json::parse(*line, nullptr, false);
      if (record.is_discarded()) continue;
      rows.push_back(day_row(record));
    } else if (!json::accept(*line)) {
      continue;
    }
    ++total;
  }
  return json{{"exists", true}, {"rows", std::move(rows)}, {"total", total}, {"truncated", total > kDayLogRowLimit}};
}

CommandResult logs_day(AppState& state, const json& args) {
  std::lock_guard lock(state.mutex);
  return day_log(state.data_dir, arg_string(args, "date"), arg_string(args, "query"));
}

}  // namespace pelsor
