// The running manager's doors under abuse, with the real program: pelsor-cmd must still reach it,
// and be told in words when the manager turns a request away.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/build_paths.h"
#include "support/env_override.h"
#include "support/local_client.h"
#include "support/run_program.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

std::size_t open_descriptors(std::uint32_t pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++count;
  return count;
}

class ManagerDoors : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("USERNAME", "tester");
    platform::SpawnRequest request;
    request.program = (test::bin_dir() / "pelsor-manager").string();
    request.args = {"--headless"};
    // No display and no session bus: the service needs neither.
    request.extra_env = {
        {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    request.capture_stdout = false;
    request.capture_stderr = false;
    auto started = platform::spawn_process(request);
    ASSERT_TRUE(started) << started.error().text;
    manager_ = std::move(*started);
    ASSERT_TRUE(test::wait_until([&] { return test::ask_local(desk_, "PING\n").starts_with("PONG"); }));
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(control_); }));
  }

  void TearDown() override {
    if (!manager_) return;
    ASSERT_EQ(::kill(static_cast<pid_t>(manager_->pid()), SIGTERM), 0);
    auto status = manager_->wait();
    EXPECT_TRUE(status && *status == 0) << "the manager's exit: "
                                        << (status ? std::to_string(*status) : status.error().text)
                                        << "\ndeskrun.log:\n"
                                        << log();
  }

  std::string log() const {
    const fs::path file = home_.data_dir() / "deskrun.log";
    return fs::exists(file) ? test::read_text(file) : "";
  }

  // Proof that pelsor-cmd's command ran in the manager: only the service writes the autostart
  // entry after a behaviour change; pelsor-cmd on its own records the setting alone.
  fs::path autostart_entry() const { return home_.path() / ".config" / "autostart" / "pelsor-manager.desktop"; }

  test::TempHome home_;
  test::TempRuntime runtime_;
  test::EnvOverride env_;
  fs::path control_ = fs::path(runtime_.path()) / "pelsor-ctl-tester";
  fs::path desk_ = fs::path(runtime_.path()) / "pelsor-desk-tester";
  std::unique_ptr<platform::ChildProcess> manager_;
};

// Out of descriptors, accept fails while clients keep coming: the manager waits it out and
// accepts again, its socket stays, and pelsor-cmd afterwards reaches it.
TEST_F(ManagerDoors, OutOfDescriptorsItKeepsItsSocketsAndServesPelsorCmdAfterwards) {
  // A few descriptors above what it holds now: the flood below uses them up long before the
  // limit on connections served at once would stop it.
  const auto pid = static_cast<pid_t>(manager_->pid());
  const rlim_t low = open_descriptors(manager_->pid()) + 8;
  const rlimit limit{low, low};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);

  std::vector<int> flood;
  for (int i = 0; i < 40; ++i) {
    for (const fs::path& socket : {control_, desk_})
      if (int fd = test::connect_local(socket, false); fd >= 0) flood.push_back(fd);
  }
  // Proof that the limit was reached, with the flood's last connections waiting unaccepted. (Its
  // log line needs a descriptor too: whether one is free for it is left to chance here.)
  ASSERT_TRUE(test::wait_until([&] { return open_descriptors(manager_->pid()) >= low; })) << log();
  EXPECT_TRUE(fs::exists(control_)) << "the control socket went with the failed accept";
  EXPECT_TRUE(fs::exists(desk_));
  for (int fd : flood) ::close(fd);

  auto changed = test::run_pelsor_cmd({"behavior.set", R"({"autostart":true})"});
  EXPECT_EQ(changed.exit_code, 0) << changed << "\ndeskrun.log:\n" << log();
  EXPECT_TRUE(fs::exists(autostart_entry())) << "pelsor-cmd ran the command itself, not in the manager\n" << log();
  EXPECT_TRUE(test::wait_until([&] { return test::ask_local(desk_, "PING\n").starts_with("PONG"); })) << log();
}

// 5 MiB of arguments through pelsor-cmd: the manager reads up to its limit and says the request
// is too large, and pelsor-cmd prints that, not that the command may have run.
TEST_F(ManagerDoors, AFiveMebibyteRequestIsRefusedInWords) {
  const fs::path arguments = home_.path() / "big.json";
  test::write_text(arguments, R"({"host":{"name":"big","kind":"local","description":")" +
                                  std::string(std::size_t{5} * 1024 * 1024, 'x') + "\"}}");
  const std::string hosts_before = test::read_text(home_.data_dir() / "hosts.toml");
  auto saved =
      test::run_program({"sh", "-c", "exec \"$0\" hosts.save - < \"$1\"", test::cmd_path(), arguments.string()});
  EXPECT_EQ(saved.exit_code, 1) << saved;
  EXPECT_EQ(saved.out, "{\"error\":\"요청이 너무 큽니다 (최대 4 MiB). 명령은 실행되지 않았습니다.\",\"ok\":false}\n")
      << saved;
  EXPECT_EQ(test::read_text(home_.data_dir() / "hosts.toml"), hosts_before);
  // The manager is none the worse for it.
  auto status = test::run_pelsor_cmd({"behavior.set", R"({"autostart":true})"});
  EXPECT_EQ(status.exit_code, 0) << status;
  EXPECT_TRUE(fs::exists(autostart_entry()));
}

}  // namespace
}  // namespace pelsor
