// The processes running on this system, and ending a process together with its descendants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
// process itself was still running and could be ended. On Windows this is the system's
// "taskkill /PID n /T /F", run hidden and waited for; true when it ends with code 0.
bool kill_process_tree(std::uint32_t pid);

// Whether a process's image name is the program of that bare name ("ssh"): the same text on
// Linux; on Windows the name with ".exe", ASCII case ignored, as the system matches file names.
bool image_is_program(std::string_view image_name, std::string_view program);

}  // namespace pelsor::platform
