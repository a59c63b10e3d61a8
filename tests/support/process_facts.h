// What Linux's /proc says about a process and the boot, as the tunnel's server scripts read it.
#pragma once

#include <cstdint>
#include <string>

namespace pelsor::test {

// The start time of a process in clock ticks since boot: field 22 of /proc/<pid>/stat.
std::uint64_t start_ticks(std::uint32_t pid);

// This boot's id (/proc/sys/kernel/random/boot_id), without its line end.
std::string this_boot();

}  // namespace pelsor::test
