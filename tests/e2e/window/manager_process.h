// The real pelsor-manager started for a window test, and waiting that keeps the test's own
// D-Bus services (the tray host) answering.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelsor::e2e {

// Runs the main context until the condition holds; false when the deadline passes first. The
// deadline only keeps a broken run from hanging: no test measures time with it.
bool pump_until(const std::function<bool()>& condition, int seconds = 30);

class ManagerProcess {
 public:
  // Starts the program (pelsor-manager, or another the test needs beside it, such as a Wayland
  // compositor) with the test's environment plus extra variables; its output (both streams) goes to
  // a file.
  ManagerProcess(const std::vector<std::string>& args, const std::filesystem::path& output_file,
                 const std::vector<std::pair<std::string, std::string>>& extra_env = {},
                 const char* program = PELSOR_MANAGER_PATH);
  ~ManagerProcess();  // kills it when still running
  ManagerProcess(const ManagerProcess&) = delete;
  ManagerProcess& operator=(const ManagerProcess&) = delete;

  int pid() const { return pid_; }
  bool running();
  // The exit code once it has ended (128 + N after signal N); nothing when the deadline passed.
  std::optional<int> wait_exit(int seconds = 30);
  std::string output() const;

 private:
  int pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_file_;
};

}  // namespace pelsor::e2e
