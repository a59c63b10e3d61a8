#include "jobs/run_log.h"

#include <algorithm>
#include <cstring>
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

// The newest matching records of a day, gathered while the file streams past in blocks, so that
// a day of a hundred megabytes is never held whole. Each block's whole lines are checked for
// UTF-8 at once; with an ASCII query the search runs through the block, not line by line, and
// only the lines it lands on are cut out. Every match is checked to be JSON as the parser that
// builds the rows reads it, so `total` counts exactly the rows there are; only the records that
// become rows are kept and parsed into values.
class DayScan {
 public:
  explicit DayScan(std::string lowered_query)
      : query_(std::move(lowered_query)), ascii_query_(!query_.empty() && is_ascii(query_)) {}

  void feed(std::string_view block) {
    if (!utf8_ok_) return;
    if (!carry_.empty()) {
      // The line the last block left open ends in this one, or goes on past it.
      const size_t nl = block.find('\n');
      if (nl == std::string_view::npos) {
        carry_.append(block);
        return;
      }
      carry_.append(block.substr(0, nl + 1));
      lines(carry_, 0);
      carry_.clear();
      block.remove_prefix(nl + 1);
    }
    const size_t last_nl = block.rfind('\n');
    if (last_nl == std::string_view::npos) {
      carry_.assign(block);
      return;
    }
    lines(block.substr(0, last_nl + 1), block.size() - last_nl - 1);
    carry_.assign(block.substr(last_nl + 1));
  }

  // False when the file held bytes that are not UTF-8 anywhere: then it counts as unreadable.
  bool finish() {
    if (utf8_ok_ && !carry_.empty()) lines(carry_, 0);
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
  // Whole lines, each ending in a line feed but perhaps the last of the file; `readable_after`
  // bytes of the same buffer follow them.
  void lines(std::string_view text, size_t readable_after) {
    // Bytes that are not UTF-8 never span a line feed, so checking line by line checks the file.
    utf8_ok_ = is_valid_utf8(text);
    if (!utf8_ok_) return;
    if (ascii_query_)
      search(text, readable_after);
    else
      each_line(text, readable_after);
    keep_taken();
  }

  // Takes every line, or with a query outside ASCII every line whose lower-casing holds it.
  void each_line(std::string_view text, size_t readable_after) {
    for (size_t start = 0; start < text.size();) {
      const size_t end = line_end(text, start);
      const std::string_view line = strip_cr(text.substr(start, end - start));
      if (query_.empty() || contains_lowered(line, query_)) take(line, text.size() - end + readable_after);
      start = end + 1;
    }
  }

  // Jumps from one place where the ASCII query may stand to the next and takes the lines there.
  void search(std::string_view text, size_t readable_after) {
    for (size_t from = 0;;) {
      const size_t hit = find_folded(text, query_, from, LoweringLeads::stop);
      if (hit == std::string_view::npos) return;
      const size_t start = line_start(text, from, hit);
      const size_t end = line_end(text, hit);
      const std::string_view line = strip_cr(text.substr(start, end - start));
      // A hit of the whole query inside the line is a match; a lead byte, or a hit that runs
      // past the line's end, has the line itself decide.
      const bool inside = hit + query_.size() <= start + line.size();
      const auto byte = static_cast<unsigned char>(text[hit]);
      const bool whole = inside && byte != 0xC4 && byte != 0xE2;
      if (whole || contains_lowered(line, query_)) take(line, text.size() - end + readable_after);
      from = end + 1;
    }
  }

  // The start of the line holding `at`; `from` starts a line.
  static size_t line_start(std::string_view text, size_t from, size_t at) {
#if defined(__GLIBC__)
    const void* nl = memrchr(text.data() + from, '\n', at - from);  // vectorised, unlike rfind
    return nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1 : from;
#else
    const size_t nl = text.substr(from, at - from).rfind('\n');
    return nl == std::string_view::npos ? from : from + nl + 1;
#endif
  }

  static size_t line_end(std::string_view text, size_t from) {
    const size_t nl = text.find('\n', from);
    return nl == std::string_view::npos ? text.size() : nl;
  }

  static std::string_view strip_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  // A matching line, kept when it is JSON (a line the agent is still writing is not yet; nor is
  // a blank one).
  void take(std::string_view line, size_t readable_after) {
    if (!is_json_(line, readable_after)) return;
    ++total_;
    taken_[taken_count_++ % kDayLogRowLimit] = line;
  }

  // Copies the newest lines taken from a block, which is about to be reused, into the kept ones;
  // of a block of thousands of lines only the last 500 are copied.
  void keep_taken() {
    for (size_t k = std::min(taken_count_, kDayLogRowLimit); k >= 1; --k)
      newest_[next_++ % kDayLogRowLimit].assign(taken_[(taken_count_ - k) % kDayLogRowLimit]);  // reuses memory
    taken_count_ = 0;
  }

  const std::string query_;
  const bool ascii_query_;
  JsonTextCheck is_json_;
  std::string carry_;  // the start of a line continued in the next block
  bool utf8_ok_ = true;
  size_t total_ = 0;
  std::vector<std::string_view> taken_ = std::vector<std::string_view>(kDayLogRowLimit);  // in the current block
  size_t taken_count_ = 0;
  std::vector<std::string> newest_ = std::vector<std::string>(kDayLogRowLimit);
  size_t next_ = 0;
};

}  // namespace

json day_log(const std::filesystem::path& data_dir, std::string_view date, std::string_view query) {
  const CivilDate day = parse_calendar_date(date).value_or(platform::local_today());
  // Only the validated date reaches the path, so no argument can lead outside logs/.
  const auto path = data_dir / "logs" / path_from_utf8(date_text(day) + ".jsonl");
  DayScan scan(unicode_lower(trim(query)));
  auto read =
      platform::read_file_blocks(path, std::size_t{1024} * 1024, [&](std::string_view block) { scan.feed(block); });
  if (!read || !scan.finish()) return missing_day();
  return scan.reply();
}

CommandResult logs_day(AppState& state, const json& args) {
  std::lock_guard lock(state.mutex);
  return day_log(state.data_dir, arg_string(args, "date"), arg_string(args, "query"));
}

}  // namespace pelsor
