// A prepared state over a temporary home: the data folder exists and hosts.toml was read.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/dispatch.h"
#include "command/app_state.h"
#include "support/temp_home.h"
#include "tunnel/tunnel.h"

namespace pelsor::test {

// A temporary home with the program's state over it, for fixtures of any kind.
class AppHarness {
 protected:
  // Builds a fresh state from the files, as a new start of the program would. `launch` starts
  // tunnel supervisors; by default the tunnel settings are only recorded.
  void load(TunnelLauncher launch = {});

  // Runs a command; the arguments are JSON text.
  CommandResult run(const std::string& name, const std::string& args = "null");

  // Runs a command that must succeed and returns its data.
  json ok(const std::string& name, const std::string& args = "null");

  std::string log_text(const std::string& name) const { return read_text(home_.data_dir() / name); }
  std::string hosts_text() const { return read_text(home_.data_dir() / "hosts.toml"); }
  void write_hosts(const std::string& toml_body);

  TempHome home_;
  std::unique_ptr<AppState> state_;
};

class AppFixture : public ::testing::Test, protected AppHarness {
 protected:
  void SetUp() override { load(); }
};

}  // namespace pelsor::test
