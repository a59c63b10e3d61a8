// The desktop run pipe's line protocol: what a request asks for and whether a run folder may run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelsor {

struct DeskRequest {
  enum class Kind : std::uint8_t { ping, run, unknown };
  Kind kind = Kind::unknown;
  std::string path;  // for run: the folder, trimmed, exactly as received otherwise
};

// Reads the first line of the received bytes; everything after it is ignored.
DeskRequest parse_desk_request(std::string_view bytes);

// The reason a run folder is refused, or nothing when its script may be started. The folder must
// sit directly in the temporary folder (compared as text, no resolution of links or "..").
std::optional<std::string> run_folder_refusal(std::string_view folder, const std::filesystem::path& temp_dir);

// The script inside an accepted run folder.
std::filesystem::path run_folder_script(std::string_view folder);

}  // namespace pelsor
