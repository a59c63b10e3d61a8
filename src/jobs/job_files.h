// jobs.list and jobs.log: the agent's background jobs, each a record jobs/<id>.json and an output
// log jobs/<id>.log in the data folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "command/app_state.h"
#include "command/envelope.h"

namespace pelsor {

// Only this many lines of a job's log are returned: the last ones.
inline constexpr size_t kJobLogLines = 200;

// {rows}: every job, newest first, with its state and local start time.
json job_rows(const std::filesystem::path& data_dir);

// {text}: the last lines of a job's output. Fails for an id that could name another file.
[[nodiscard]] std::expected<json, std::string> job_log(const std::filesystem::path& data_dir, std::string_view id);

[[nodiscard]] CommandResult jobs_list(AppState& state, const json& args);
[[nodiscard]] CommandResult jobs_log(AppState& state, const json& args);

}  // namespace pelsor
