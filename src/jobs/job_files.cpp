#include "jobs/job_files.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "command/args.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/local_time.h"
#include "store/text_file.h"
#include "util/path.h"
#include "util/text.h"
#include "util/time.h"

namespace pelsor {

namespace fs = std::filesystem;

namespace {

struct JobRecord {
  std::string id;
  std::string started_at;
  json row;
};

// The identifier of a record file, or nothing for any other entry: the extension (the text after
// the last dot, when something comes before that dot) must be exactly "json".
std::optional<std::string> record_id(const std::string& file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0 || file_name.compare(dot + 1, std::string::npos, "json") != 0)
    return std::nullopt;
  std::string id = file_name.substr(0, dot);
  if (!is_valid_utf8(id)) return std::nullopt;
  return id;
}

json job_row(const std::string& id, const json& record) {
  const std::string started_at = arg_string(record, "started_at");
  const auto moment = parse_rfc3339(started_at);
  const auto exit_code = arg_int64(record, "exit_code");
  const bool finished = arg_bool(record, "finished").value_or(false);
  // The label follows the state code (running, finished, stopped); a failed job is "finished" too.
  const char* state = "run";
  const char* label = "진행";
  if (arg_bool(record, "interrupted").value_or(false)) {
    state = "stop";
    label = "중단";
  } else if (finished) {
    state = exit_code && *exit_code != 0 ? "fail" : "ok";
    label = "끝남";
  }
  return json{
      {"id", id},
      {"host", arg_string(record, "host")},
      {"kind", arg_string(record, "kind")},
      {"started", moment ? platform::format_local_time(*moment, "%m-%d %H:%M:%S") : started_at},
      {"state", state},
      {"label", label},
      {"code", exit_code ? json(*exit_code) : json(nullptr)},
  };
}

// Ids that could name a file outside the job folder, or another file than <id>.log, are refused.
// A NUL would end the path early on Linux.
bool valid_job_id(std::string_view id) {
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace

json job_rows(const fs::path& data_dir) {
  std::vector<JobRecord> records;
  std::error_code ec;
  for (fs::directory_iterator it(data_dir / "jobs", ec), end; !ec && it != end; it.increment(ec)) {
    auto id = record_id(it->path().filename().string());
    if (!id) continue;
    auto text = read_utf8_file(it->path());
    if (!text) continue;
    json record = json::parse(*text, nullptr, false);
    if (record.is_discarded()) continue;
    std::string started_at = arg_string(record, "started_at");
    json row = job_row(*id, record);
    records.push_back(JobRecord{std::move(*id), std::move(started_at), std::move(row)});
  }
  // Newest first by the stored text, byte by byte; equal texts keep the listing order.
  std::stable_sort(records.begin(), records.end(),
                   [](const JobRecord& a, const JobRecord& b) { return a.started_at > b.started_at; });
  json rows = json::array();
  for (JobRecord& record : records) rows.push_back(std::move(record.row));
  return json{{"rows", std::move(rows)}};
}

std::expected<json, std::string> job_log(const fs::path& data_dir, std::string_view id) {
  if (!valid_job_id(id)) return std::unexpected(std::string("작업 번호가 올바르지 않습니다."));
  auto bytes = platform::read_file(data_dir / "jobs" / path_from_utf8(std::string(id) + ".log"));
  if (!bytes) return json{{"text", "(로그 파일이 없다)"}};
  // Console programs on a Korean Windows host write code page 949.
  const std::string text = platform::decode_output(*bytes);
  const std::vector<std::string_view> lines = split_lines(text);
  std::string joined;
  const size_t first = lines.size() > kJobLogLines ? lines.size() - kJobLogLines : 0;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += '\n';
    joined += lines[i];
  }
  return json{{"text", std::move(joined)}};
}

CommandResult jobs_list(AppState& state, const json&) {
  std::lock_guard lock(state.mutex);
  return job_rows(state.data_dir);
}

CommandResult jobs_log(AppState& state, const json& args) {
  std::lock_guard lock(state.mutex);
  return job_log(state.data_dir, arg_string(args, "id"));
}

}  // namespace pelsor
