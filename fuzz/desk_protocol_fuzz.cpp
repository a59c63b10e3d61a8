// The desktop run pipe's line and its run-folder check. A temporary folder stands in for the
// user's: it holds one run folder that may run, one that others may write, one whose script
// others may write, and a link to the good one. "%T" in the input is replaced by that folder's
// path, so that the fuzzer reaches the folders at all. Whatever arrives, a folder is accepted
// only when it is the good one, reached directly in the temporary folder.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "deskrun/desk_protocol.h"
#include "fuzz_check.h"
#include "platform/desk_script.h"
#include "util/text.h"

using namespace pelsor;
namespace fs = std::filesystem;

namespace {

fs::path g_temp;
fs::path g_good_script;

void make_run_folder(const std::string& name, fs::perms folder_mode, fs::perms script_mode) {
  const fs::path folder = g_temp / name;
  fs::create_directory(folder);
  const fs::path script = folder / platform::run_script_name();
  std::ofstream(script) << "true\n";
  fs::permissions(script, script_mode);
  fs::permissions(folder, folder_mode);
}

std::string with_temp_folder(std::string_view input) {
  std::string out;
  for (size_t i = 0; i < input.size(); ++i) {
    if (input.substr(i, 2) == "%T") {
      out += g_temp.native();
      ++i;
    } else {
      out += input[i];
    }
  }
  return out;
}

bool same_request(const DeskRequest& a, const DeskRequest& b) { return a.kind == b.kind && a.path == b.path; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "pelsor-deskfuzz-XXXXXX").native();
  if (!mkdtemp(pattern.data())) std::abort();
  g_temp = fs::canonical(pattern);
  const auto owner = fs::perms::owner_all;
  make_run_folder("pelsor-0123456789", owner, fs::perms::owner_read | fs::perms::owner_write);
  make_run_folder("pelsor-abcdefABCD", fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  make_run_folder("pelsor-00000000ff", owner, fs::perms::all);
  fs::create_directory_symlink(g_temp / "pelsor-0123456789", g_temp / "pelsor-1111111111");
  g_good_script = g_temp / "pelsor-0123456789" / platform::run_script_name();
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_temp, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = with_temp_folder(std::string_view(reinterpret_cast<const char*>(data), size));
  const DeskRequest request = parse_desk_request(bytes);

  if (auto newline = bytes.find('\n'); newline != std::string::npos)
    fuzz::check(same_request(request, parse_desk_request(std::string_view(bytes).substr(0, newline))),
                "only the first line counts");
  if (request.kind != DeskRequest::Kind::run) {
    fuzz::check(request.path.empty(), "only a run names a folder");
    return 0;
  }
  fuzz::check(is_valid_utf8(request.path), "the folder is UTF-8");
  fuzz::check(request.path.find('\n') == std::string::npos, "the folder is one line");
  fuzz::check(trim(request.path) == request.path, "the folder is trimmed");

  if (run_folder_refusal(request.path, g_temp)) return 0;
  // Named directly (not through the link) and really the private folder's script.
  const fs::path script = run_folder_script(request.path);
  std::error_code ec;
  fuzz::check(script.lexically_normal() == g_good_script && fs::canonical(script, ec) == g_good_script,
              "only the private run folder is accepted");
  return 0;
}
