#include "jobs/run_log.h"

#include <algorithm>
#include <vector>

#include "command/args.h"
#include "platform/fs.h"
#include "platform/local_time.h"
#include "util/json_syntax.h"
#include "util/path.h"
#include "util/text.h"
#include "util/time.h"

namespace pelsor {

namespace {

json missing_day() { return json{{"exists", false}, {"rows", json::array()}, {"total", 0}, {"truncated", false}}; }

// A number member, or null when it is absent.
json optional_number(const json& record, std::string_view key) {
  const auto value = arg_int64(record, key);
  return value ? json(*value) : json(nullptr);
}

json day_row(const json& record) {
  const std::string ts = arg_string(record, "ts");
  const auto moment = parse_rfc3339(ts);
  return json{
      {"t", moment ? platform::format_local_time(*moment, "%H:%M:%S") : ts},
      {"tool", arg_string(record, "tool")},
      {"host", arg_string(record, "host")},
      {"code", optional_number(record, "exit_code")},
      {"dur", optional_number(record, "duration_ms")},
      {"cmd", arg_string(record, "text")},
      {"denied", arg_bool(record, "denied").value_or(false)},
  };
}

// The newest matching records of a day, gathered while the file streams past, so that a day of
// a hundred megabytes is never held whole. Every match is checked to be JSON by the same parser
// that builds the rows, so `total` counts exactly the rows there are; only the records that
// become rows are kept and parsed into values.
class DayScan {
 public:
  explicit DayScan(std::string lowered_query) : query_(std::move(lowered_query)) {}

  void feed(std::string_view block) {
    size_t start = 0;
    for (size_t nl; (nl = block.find('\n', start)) != std::string_view::npos; start = nl + 1) {
      const std::string_view piece = block.substr(start, nl - start);
      if (carry_.empty()) {
        line(piece);
      } else {
        carry_.append(piece);
        line(carry_);
        carry_.clear();
      }
    }
    carry_.append(block.substr(start));
  }

  // False when the file held bytes that are not UTF-8 anywhere: then it counts as unreadable.
  bool finish() {
    if (!carry_.empty()) line(carry_);
    carry_.clear();
    return utf8_ok_;
  }

  json reply() const {
    json rows = json::array();
    const size_t kept = std::min(total_, kDayLogRowLimit);
    for (size_t k = 1; k <= kept; ++k) {
      json record = json::parse(newest_[(next_ - k) % kDayLogRowLimit], nullptr, false);
      if (!record.is_discarded()) rows.push_back(day_row(record));
    }
    return json{
        {"exists", true}, {"rows", std::move(rows)}, {"total", total_}, {"truncated", total_ > kDayLogRowLimit}};
  }

 private:
  void line(std::string_view text) {
    // Bytes that are not UTF-8 never span a line feed, so checking line by line checks the file.
    if (!utf8_ok_ || !(utf8_ok_ = is_valid_utf8(text))) return;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (!has_non_space(text)) return;
    // The search runs on the raw JSON text of the line, member names and escapes included.
    if (!query_.empty() && !contains_lowered(text, query_)) return;
    // A line the agent is still writing is not JSON yet and is skipped. The fast check only
    // sorts out most such lines early; the parser decides (it refuses some texts the check
    // lets through, a number too large for a double among them).
    if (!is_json_text(text) || !json::accept(text)) return;
    ++total_;
    newest_[next_++ % kDayLogRowLimit].assign(text);  // reuses the slot's memory
  }

  const std::string query_;
  std::string carry_;  // the start of a line continued in the next block
  bool utf8_ok_ = true;
  size_t total_ = 0;
  std::vector<std::string> newest_ = std::vector<std::string>(kDayLogRowLimit);
  size_t next_ = 0;
};

}  // namespace

json day_log(const std::filesystem::path& data_dir, std::string_view date, std::string_view query) {
  const CivilDate day = parse_calendar_date(date).value_or(platform::local_today());
  // Only the validated date reaches the path, so no argument can lead outside logs/.
  const auto path = data_dir / "logs" / path_from_utf8(date_text(day) + ".jsonl");
  DayScan scan(unicode_lower(trim(query)));
  auto read = platform::read_file_blocks(path, 256 * 1024, [&](std::string_view block) { scan.feed(block); });
  if (!read || !scan.finish()) return missing_day();
  return scan.reply();
}

CommandResult logs_day(AppState& state, const json& args) {
  std::lock_guard lock(state.mutex);
  return day_log(state.data_dir, arg_string(args, "date"), arg_string(args, "query"));
}

}  // namespace pelsor
