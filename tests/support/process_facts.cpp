#include "support/process_facts.h"

#include <sstream>

#include "support/temp_home.h"

namespace pelsor::test {

std::uint64_t start_ticks(std::uint32_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(") ") + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return std::stoull(field);
}

std::string this_boot() {
  std::string id = read_text("/proc/sys/kernel/random/boot_id");
  return id.substr(0, id.find('\n'));
}

}  // namespace pelsor::test
