#include "app/bridge.h"

#include <system_error>
#include <thread>

namespace pelsor {

void run_detached(std::function<void()> job) {
  try {
    std::thread(job).detach();
  } catch (const std::system_error&) {
    job();
  }
}

std::vector<FileType> file_types(std::string_view filter) {
  if (filter != "exe") return {};
  // Programs on Linux usually have no extension, so the executable types also go by content.
  return {
      {"실행 파일",
       {"*.exe", "*.cmd", "*.bat"},
       {"application/x-executable", "application/x-pie-executable", "application/x-sharedlib",
        "application/x-shellscript", "application/x-msdownload", "application/x-ms-dos-executable",
        "application/x-bat"}},
      // "*.*" would hide every file without a dot, which is most programs here.
      {"모든 파일", {"*"}, {}},
  };
}

}  // namespace pelsor
