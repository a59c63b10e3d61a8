#include "platform/desk_script.h"

#include <algorithm>

#include "util/path.h"

namespace pelsor::platform {

const char* run_script_name() { return "run.ps1"; }

std::vector<std::string> run_script_command(const std::filesystem::path& script) {
  return {"powershell.exe", "-NoProfile", "-NonInteractive", "-ExecutionPolicy",  "Bypass",
          "-WindowStyle",   "Hidden",     "-File",           path_to_utf8(script)};
}

}  // namespace pelsor::platform

namespace pelsor::platform {

std::string_view path_separators() { return "\\/"; }

bool same_folder_text(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace pelsor::platform
