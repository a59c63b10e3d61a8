#include "api/automation_status.h"

#include <gtest/gtest.h>

#include "deskrun/desk_services.h"
#include "deskrun/desk_status.h"
#include "hwpguard/guard_switch.h"
#include "platform/process.h"
#include "support/app_fixture.h"
#include "support/env_override.h"
#include "support/local_client.h"
#include "support/process_chain.h"
#include "support/run_program.h"
#include "support/wait_until.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

std::string numbered_lines(int count, const std::string& prefix) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += prefix + std::to_string(i) + "\n  \n";
  return text;
}

json numbered_array(int from, int to, const std::string& prefix) {
  json out = json::array();
  for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

class AutomationStatus : public test::AppFixture {
 protected:
  test::TempRuntime runtime_;
};

TEST_F(AutomationStatus, ReportsSettingLogsAndIsolatedProcesses) {
  test::write_text(home_.data_dir() / "manager.toml", "hwp_guard = false\n");
  test::write_text(home_.data_dir() / "hwpguard.log", numbered_lines(50, "h"));
  test::write_text(home_.data_dir() / "tunnel.log", "t1\n\nt2\r\nt3");
  test::ProcessChain isolated(2);
  test::write_text(home_.data_dir() / "isolate" / "pids.txt", std::to_string(isolated[0]) + "\t@hidden\n");
  load();
  EXPECT_FALSE(hwp_guard_switch().load());

  json status = ok("automation.status");
  json procs = json::array();
  // The chain's processes are forks of this test program.
  const std::string exe = platform::current_exe_path().value().filename().string();
  for (pid_t pid : isolated.pids()) procs.push_back({{"exe", exe}, {"mode", "숨은 화면"}, {"pid", pid}});
  json expected{
      {"windows", false},
      {"hwpGuard", false},
      {"hwpLog", numbered_array(31, 50, "h")},
      {"deskReady", desk_status().ready.load()},
      {"deskRuns", desk_status().runs.load()},
      {"tunnelLog", {"t1", "t2", "t3"}},
      {"iso", {{"guard", false}, {"procs", procs}}},
      {"isoLog", json::array()},
  };
  EXPECT_EQ(status, expected);
}

TEST_F(AutomationStatus, ReportsTheRunningPipe) {
  test::EnvOverride env;
  env.set("USERNAME", "tester");
  const fs::path socket_path = fs::path(runtime_.path()) / "pelsor-desk-tester";
  std::jthread desk = start_desk_services();
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(socket_path); }));

  // One refused request, through the real socket: it ends up in deskrun.log.
  EXPECT_EQ(test::ask_local(socket_path, "RUN /elsewhere/pelsor-0123456789\n"), "ERR 임시 폴더 밖이다\n");

  json status = ok("automation.status");
  EXPECT_EQ(status["deskReady"], true);
  std::string log = test::read_text(home_.data_dir() / "deskrun.log");
  EXPECT_TRUE(log.ends_with(" 거부: 임시 폴더 밖이다 (/elsewhere/pelsor-0123456789)\n")) << log;
}

TEST(PelsorCmdAutomation, AnswersWithoutStartingServices) {
  test::TempHome home;
  test::TempRuntime runtime;
  auto status = test::run_pelsor_cmd({"automation.status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(status.out,
            R"({"data":{"deskReady":false,"deskRuns":0,"hwpGuard":true,"hwpLog":[],"iso":{"guard":false,"procs":[]},)"
            R"("isoLog":[],"tunnelLog":[],"windows":false},"ok":true})"
            "\n");
  EXPECT_EQ(test::run_pelsor_cmd({"isolation.close_all"}).out, "{\"data\":{\"closed\":0},\"ok\":true}\n");
  EXPECT_FALSE(fs::exists(fs::path(runtime.path()) / "pelsor-desk-"));
}

}  // namespace
}  // namespace pelsor
