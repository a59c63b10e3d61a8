#include "api/app_commands.h"

#include <gtest/gtest.h>

#include "hwpguard/guard_switch.h"
#include "store/behavior_file.h"
#include "support/app_fixture.h"

namespace pelsor {
namespace {

class AppCommands : public test::AppFixture {
 protected:
  std::string manager_text() const { return test::read_text(home_.data_dir() / "manager.toml"); }
};

TEST_F(AppCommands, InfoNamesTheFiles) {
  json data = ok("app.info");
  EXPECT_EQ(data["version"], PELSOR_VERSION);
  EXPECT_EQ(data["dataDir"], home_.data_dir().string());
  EXPECT_EQ(data["hostsFile"], (home_.data_dir() / "hosts.toml").string());
  EXPECT_EQ(data["managerFile"], (home_.data_dir() / "manager.toml").string());
}

TEST_F(AppCommands, StatusCountsHostsAndZeroWhenBroken) {
  EXPECT_EQ(ok("app.status")["hosts"], 1);
  write_hosts("[[host]\nbroken");
  ok("hosts.list", R"({"reload":true})");
  json data = ok("app.status");
  EXPECT_EQ(data["hosts"], 0);
  EXPECT_TRUE(data["running"].is_boolean());
}

TEST(AgentRunning, NamesAreComparedLowerCasedWithoutExe) {
  EXPECT_TRUE(is_agent_running({"bash", "PELSOR.EXE"}));
  EXPECT_TRUE(is_agent_running({" pelsory.exe "}));
  EXPECT_TRUE(is_agent_running({"pelsor"}));
  EXPECT_FALSE(is_agent_running({"pelsor2.exe", "pelsor.exe.exe", "pelsor-manager"}));
}

TEST_F(AppCommands, EmptySetRewritesEveryKeyAndKeepsUnknownOnes) {
  test::write_text(home_.data_dir() / "manager.toml", "mine = 'kept'\nstealth_mode = true\n");
  load();
  json data = ok("behavior.set", "{}");
  EXPECT_EQ(data, json::parse(R"({"autostart":false,"hwpGuard":true,"stealth":true,"tunnel":false,
                                  "tunnelNotify":true,"tunnelPort":22022,"tunnelVia":""})"));
  auto table = toml::parse(manager_text().substr(manager_text().find('\n') + 1));
  for (const char* key : {"stealth_mode", "autostart", "tunnel_enabled", "hwp_guard", "tunnel_via",
                          "tunnel_remote_port", "tunnel_local_port", "tunnel_notify", "mine"})
    EXPECT_TRUE(table.contains(key)) << key;
  // The kept key is still there after a second write from the adopted settings.
  ok("behavior.set", R"({"autostart":true})");
  EXPECT_NE(manager_text().find("mine = 'kept'"), std::string::npos);
}

TEST_F(AppCommands, LenientArguments) {
  json data = ok("behavior.set", R"({"stealth":"true","tunnelVia":5,"hwpGuard":false})");
  EXPECT_EQ(data["stealth"], false);
  EXPECT_EQ(data["tunnelVia"], "");
  EXPECT_EQ(data["hwpGuard"], false);
  EXPECT_FALSE(hwp_guard_switch().load());
  data = ok("behavior.set", R"({"tunnelVia":"  gw  ","hwpGuard":true})");
  EXPECT_EQ(data["tunnelVia"], "gw");
  EXPECT_TRUE(hwp_guard_switch().load());
}

TEST_F(AppCommands, TunnelNotifyIsSavedAndReadAtTheNextStart) {
  EXPECT_EQ(ok("behavior.get")["tunnelNotify"], true);
  EXPECT_EQ(ok("behavior.set", R"({"tunnelNotify":"false"})")["tunnelNotify"], true);  // not a boolean
  EXPECT_EQ(ok("behavior.set", R"({"tunnelNotify":false})")["tunnelNotify"], false);
  EXPECT_NE(manager_text().find("tunnel_notify = false\n"), std::string::npos) << manager_text();
  load();
  EXPECT_EQ(ok("behavior.get")["tunnelNotify"], false);
}

TEST_F(AppCommands, TunnelPortForms) {
  for (const char* port : {"1023", "65536", "-1", "22022.5", "null", "\"\"", "\"+\"", "\"12a\"", "true", "[]",
                           "\"99999999999999999999\""}) {
    auto result = run("behavior.set", std::string(R"({"stealth":true,"tunnelPort":)") + port + "}");
    ASSERT_FALSE(result) << port;
    EXPECT_EQ(result.error(), "터널 포트는 1024~65535 사이의 숫자여야 합니다") << port;
  }
  EXPECT_EQ(ok("behavior.get")["stealth"], false);  // nothing changed
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "manager.toml"));
  EXPECT_EQ(ok("behavior.set", R"({"tunnelPort":" +23000 "})")["tunnelPort"], 23000);
  EXPECT_EQ(ok("behavior.set", R"({"tunnelPort":23001})")["tunnelPort"], 23001);
}

TEST_F(AppCommands, FailedWriteChangesNothing) {
  ok("behavior.set", R"({"hwpGuard":true})");
  // A folder in the file's place: the write cannot replace it.
  std::filesystem::remove(home_.data_dir() / "manager.toml");
  std::filesystem::create_directory(home_.data_dir() / "manager.toml");
  auto result = run("behavior.set", R"({"hwpGuard":false,"stealth":true,"tunnel":true,"tunnelVia":"x"})");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("쓰기 실패: ")) << result.error();
  EXPECT_TRUE(hwp_guard_switch().load());
  EXPECT_EQ(ok("behavior.get")["stealth"], false);
  EXPECT_EQ(ok("tunnel.status")["state"], "꺼짐");
}

}  // namespace
}  // namespace pelsor
