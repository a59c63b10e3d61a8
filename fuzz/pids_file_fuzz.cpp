// isolate/pids.txt: any text parses without a fault into ids with trimmed one-line modes that
// read back the same when written as the agent writes them, and matching the records against a
// process table built from them (parent links included, loops too) ends with a sorted list of
// live processes, each once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "isolation/isolated_processes.h"
#include "util/text.h"

using namespace pelsor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The reader refuses a record that is not UTF-8.
  if (!is_valid_utf8(text)) return -1;
  auto recorded = parse_pids_file(text);

  std::string rewritten;
  for (const auto& [pid, mode] : recorded) {
    fuzz::check(mode.find_first_of("\t\n") == std::string::npos, "a mode is one field of one line");
    fuzz::check(trim(mode) == mode, "a mode is trimmed");
    rewritten += std::to_string(pid) + "\t" + mode + "\n";
  }
  fuzz::check(parse_pids_file(rewritten) == recorded, "the records read back the same");

  // Every recorded id is a live process whose parent is the next recorded id (the last one's is
  // the first one's), so chains and loops of any length occur.
  std::vector<platform::ProcessInfo> processes;
  std::set<std::uint32_t> live;
  for (auto it = recorded.begin(); it != recorded.end(); ++it) {
    auto next = std::next(it) == recorded.end() ? recorded.begin() : std::next(it);
    platform::ProcessInfo process;
    process.pid = it->first;
    process.parent_pid = next->first;
    process.name = "p";
    process.start_time = platform::FileTime{0};
    processes.push_back(process);
    live.insert(it->first);
  }
  auto matched = match_isolated(processes, recorded, platform::FileTime{0});
  fuzz::check(std::adjacent_find(matched.begin(), matched.end(),
                                 [](const auto& a, const auto& b) { return a.pid >= b.pid; }) == matched.end(),
              "the list is sorted, each process once");
  for (const auto& process : matched) fuzz::check(live.contains(process.pid), "only live processes are listed");
  return 0;
}
