#include "support/app_fixture.h"

#include <thread>

#include "api/startup.h"
#include "store/hosts_file.h"

namespace pelsor::test {

void AppHarness::load(TunnelLauncher launch) {
  state_ = std::make_unique<AppState>();
  load_settings(*state_, std::move(launch));
}

CommandResult AppHarness::run(const std::string& name, const std::string& args) {
  return dispatch_command(*state_, name, json::parse(args));
}

json AppHarness::ok(const std::string& name, const std::string& args) {
  CommandResult result = run(name, args);
  EXPECT_TRUE(result.has_value()) << name << ": " << (result ? "" : result.error());
  return result ? *result : json();
}

void AppHarness::write_hosts(const std::string& toml_body) {
  // Hand edits must be seen as changes even within the file system's time granularity.
  auto path = home_.data_dir() / "hosts.toml";
  write_text(path, std::string(kHostsHeader) + toml_body);
  auto t = std::filesystem::last_write_time(path);
  std::filesystem::last_write_time(path, t + std::chrono::seconds(1));
}

}  // namespace pelsor::test
