#include "deskrun/desk_protocol.h"

#include "platform/desk_script.h"
#include "platform/session.h"
#include "util/path.h"
#include "util/text.h"

namespace pelsor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRunPrefix = "RUN ";
constexpr std::string_view kNamePrefix = "pelsor-";
constexpr size_t kNameDigits = 10;

std::string_view without_trailing_slashes(std::string_view path) {
  while (!path.empty() && platform::path_separators().find(path.back()) != std::string_view::npos)
    path.remove_suffix(1);
  return path;
}

// Splits a path into its parent and last name, trailing separators ignored. Nothing when the
// path has no parent (a single name, or the root).
struct PathSplit {
  std::string_view parent;
  std::string_view name;
};
std::optional<PathSplit> split_parent(std::string_view path) {
  std::string_view stripped = without_trailing_slashes(path);
  auto slash = stripped.find_last_of(platform::path_separators());
  if (stripped.empty() || slash == std::string_view::npos) return std::nullopt;
  // The root keeps its slash as parent: "/pelsor-x" lies in "/".
  std::string_view parent = stripped.substr(0, slash == 0 ? 1 : slash);
  return PathSplit{parent, stripped.substr(slash + 1)};
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_run_folder_name(std::string_view name) {
  if (!name.starts_with(kNamePrefix)) return false;
  std::string_view digits = name.substr(kNamePrefix.size());
  if (digits.size() != kNameDigits) return false;
  for (char c : digits)
    if (!is_hex_digit(c)) return false;
  return true;
}

// A regular file (or anything but a folder) reached without a symbolic link at its own name.
bool script_present(const fs::path& script) {
  std::error_code ec;
  fs::file_status target = fs::status(script, ec);
  if (ec || !fs::exists(target) || fs::is_directory(target)) return false;
  return !fs::is_symlink(fs::symlink_status(script, ec)) && !ec;
}

}  // namespace

DeskRequest parse_desk_request(std::string_view bytes) {
  std::string text = utf8_lossy(bytes);
  auto lines = split_lines(text);
  std::string_view line = lines.empty() ? std::string_view() : trim(lines.front());
  if (line == "PING") return {DeskRequest::Kind::ping, {}};
  if (line.starts_with(kRunPrefix)) return {DeskRequest::Kind::run, trimmed(line.substr(kRunPrefix.size()))};
  return {};
}

std::optional<std::string> run_folder_refusal(std::string_view folder, const fs::path& temp_dir) {
  auto split = split_parent(folder);
  if (!split) return "폴더 경로가 아니다";
  if (!platform::same_folder_text(without_trailing_slashes(split->parent),
                                  without_trailing_slashes(path_to_utf8(temp_dir))))
    return "임시 폴더 밖이다";
  if (!is_run_folder_name(split->name)) return "폴더 이름이 규칙과 다르다";
  fs::path script = run_folder_script(folder);
  if (!script_present(script)) return std::string(platform::run_script_name()) + " 이 없다";
  // The temporary folder may be shared with other users: a folder or script that someone else
  // owns or may change could hand us their commands.
  if (!platform::owned_privately(path_from_utf8(without_trailing_slashes(folder))) ||
      !platform::owned_privately(script))
    return "소유자나 권한이 맞지 않다";
  return std::nullopt;
}

fs::path run_folder_script(std::string_view folder) {
  return path_from_utf8(without_trailing_slashes(folder)) / platform::run_script_name();
}

}  // namespace pelsor
