// logs.day: one day of the agent's run log (logs/<date>.jsonl, one JSON object per tool call),
// newest first, filtered by a search text.
#pragma once

#include <filesystem>
#include <string_view>

#include "command/app_state.h"
#include "command/envelope.h"

namespace pelsor {

// At most this many rows are returned; `total` still counts every match.
inline constexpr size_t kDayLogRowLimit = 500;

// {exists, rows, total, truncated} for the day written "%Y-%m-%d" in `date` (today when it is
// not a real date) and the search text `query` (all lines when it is blank).
json day_log(const std::filesystem::path& data_dir, std::string_view date, std::string_view query);

[[nodiscard]] CommandResult logs_day(AppState& state, const json& args);

}  // namespace pelsor
