// The processes running on this system, and ending a process together with its descendants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace pelsor::platform {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  // The base name of the program file when it can be read, else the kernel's short name.
  std::string name;
  // When the process started, on the clock of file_mtime; nothing when it cannot be read.
  std::optional<FileTime> start_time;
  std::vector<std::string> args;
};

// Every process visible to us, in no particular order. Empty when the list cannot be read.
std::vector<ProcessInfo> list_processes();

// Ends the process and all its descendants at once and waits until they are gone. True when the
// process itself was still running and could be signalled.
bool kill_process_tree(std::uint32_t pid);

}  // namespace pelsor::platform
