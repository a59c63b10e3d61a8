#include "hosts/host_commands.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace pelsor {
namespace {

class HostCommands : public test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    write_hosts(
        "[[host]]\nname = 'pc'\nkind = 'local'\nshell = 'bash'\n"
        "[[host]]\nname = 'web'\nkind = 'ssh'\nhost = 'w.example'\nuser = 'u'\nport = 22\n"
        "x_extra = 'kept'\n"
        "[[host]]\nname = 'via'\nkind = 'ssh'\nhost = 'v'\nuser = 'u'\njump = 'web'\n");
    load();
  }
};

TEST_F(HostCommands, NewHostValidation) {
  struct Case {
    const char* host;
    json errors;
  } cases[] = {
      {R"({})",
       {{"name", "이름을 적어 주세요."},
        {"host", "호스트 주소를 적어 주세요."},
        {"user", "사용자 이름을 적어 주세요."}}},
      {R"({"name":"n","kind":"local","shell":"fish"})", {{"shell", "셸 값이 잘못되었습니다: fish"}}},
      {R"({"name":"n","kind":"Local"})", {{"kind", "연결 종류는 이 PC 또는 SSH 여야 합니다 (Local)"}}},
      {R"({"name":"n","kind":""})", {{"kind", "연결 종류는 이 PC 또는 SSH 여야 합니다 ()"}}},
      {R"({"name":"n","host":"h","user":"u","shell":"zsh"})",
       {{"shell", "원격 셸은 bash 또는 powershell 이어야 합니다 (zsh)"}}},
      {R"({"name":"n","host":"h","user":"u","jump":" n "})", {{"jump", "자기 자신을 경유할 수 없습니다."}}},
      {R"({"name":"n","host":"h","user":"u","claude_permissions":"all"})",
       {{"claude_permissions", "권한 값이 잘못되었습니다: all"}}},
      {R"({"name":" web ","host":"h","user":"u"})", {{"name", "같은 이름의 호스트가 있습니다: web"}}},
  };
  for (const auto& c : cases) {
    json data = ok("hosts.save", std::string(R"({"host":)") + c.host + "}");
    EXPECT_EQ(data["saved"], false) << c.host;
    EXPECT_EQ(data["errors"], c.errors) << c.host;
  }
  EXPECT_EQ(hosts_text().find("name = 'n'"), std::string::npos);
}

TEST_F(HostCommands, PortRule) {
  for (const char* port : {"0", "65536", "-1", "22a", "+", "4294967318"}) {
    json data = ok("hosts.save", std::string(R"({"original":"web","host":{"port":")") + port + "\"}}");
    EXPECT_EQ(data["saved"], false) << port;
    EXPECT_EQ(data["errors"]["port"], "포트는 1~65535 사이의 숫자여야 합니다.") << port;
  }
  json data = ok("hosts.save", R"({"original":"web","host":{"port":"+22 "}})");
  EXPECT_EQ(data["saved"], true);
  EXPECT_NE(hosts_text().find("port = 22\n"), std::string::npos);
  // Not a JSON string: left unchanged.
  EXPECT_EQ(ok("hosts.save", R"({"original":"web","host":{"port":2222}})")["saved"], true);
  EXPECT_EQ(ok("hosts.list")["hosts"][1]["port"], "+22 ");
}

TEST_F(HostCommands, EditKeepsOtherMembersAndExtraKeys) {
  json data = ok("hosts.save", R"({"original":"web","host":{"desktop":true}})");
  ASSERT_EQ(data["saved"], true);
  EXPECT_EQ(data["name"], "web");
  EXPECT_EQ(data["hosts"][1]["desktop"], true);  // kept in memory
  EXPECT_EQ(data["hosts"][1]["host"], "w.example");
  std::string text = hosts_text();
  EXPECT_EQ(text.find("desktop ="), std::string::npos);  // not a powershell host: not written
  EXPECT_NE(text.find("x_extra = 'kept'"), std::string::npos);
}

TEST_F(HostCommands, RenameRules) {
  EXPECT_EQ(ok("hosts.save", R"({"original":"web","host":{"name":"via"}})")["errors"]["name"],
            "같은 이름의 호스트가 있습니다: via");
  json data = ok("hosts.save", R"({"original":"web","host":{"name":"  web  "}})");
  EXPECT_EQ(data["saved"], true);
  EXPECT_EQ(data["name"], "web");
  EXPECT_EQ(data["hosts"][1]["name"], "web");
  auto missing = run("hosts.save", R"({"original":"nope","host":{"name":"x","host":"h","user":"u"}})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "호스트를 찾을 수 없습니다: nope");
}

TEST_F(HostCommands, NewHostIsAppendedWithDefaults) {
  json data = ok("hosts.save", R"({"host":{"name":"new","host":"h","user":"u"}})");
  ASSERT_EQ(data["saved"], true);
  ASSERT_EQ(data["hosts"].size(), 4u);
  EXPECT_EQ(data["hosts"][3]["kind"], "ssh");
  EXPECT_EQ(data["hosts"][3]["port"], "22");
  // The first write of the run kept the hand-written file.
  EXPECT_NE(test::read_text(home_.data_dir() / "hosts.toml.bak").find("x_extra"), std::string::npos);
}

TEST_F(HostCommands, DeleteRules) {
  auto missing = run("hosts.delete", R"({"name":"nope"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "호스트를 찾을 수 없습니다: nope");
  json data = ok("hosts.delete", R"({"name":"web"})");
  EXPECT_EQ(data["saved"], true);
  EXPECT_EQ(data["hosts"].size(), 2u);
  EXPECT_EQ(data["hosts"][1]["jump"], "web");  // others keep their jump

  write_hosts("[[host]]\nname = 'twin'\nkind = 'local'\n[[host]]\nname = 'twin'\nkind = 'local'\n");
  std::string before = hosts_text();
  data = ok("hosts.delete", R"({"name":"twin"})");
  EXPECT_EQ(data, json::parse(R"({"saved":false,"message":"호스트는 최소 한 개가 있어야 합니다."})"));
  EXPECT_EQ(hosts_text(), before);
}

TEST_F(HostCommands, DeleteRemovesEveryHostOfTheName) {
  write_hosts(
      "[[host]]\nname = 'twin'\nkind = 'local'\n[[host]]\nname = 'keep'\nkind = 'local'\n"
      "[[host]]\nname = 'twin'\nkind = 'local'\n");
  json data = ok("hosts.delete", R"({"name":"twin"})");
  ASSERT_EQ(data["hosts"].size(), 1u);
  EXPECT_EQ(data["hosts"][0]["name"], "keep");
}

TEST_F(HostCommands, ListReloadsOnlyWhenAsked) {
  write_hosts("[[host]]\nname = 'only'\nkind = 'local'\n");
  EXPECT_EQ(ok("hosts.list")["hosts"].size(), 3u);
  EXPECT_EQ(ok("hosts.list", R"({"reload":true})")["hosts"].size(), 1u);

  write_hosts("[[host]\nbroken");
  json data = ok("hosts.list", R"({"reload":true})");
  EXPECT_TRUE(data["hosts"].empty());
  EXPECT_TRUE(data["security"].is_null());
  EXPECT_TRUE(data["error"].get<std::string>().starts_with("TOML 해석 실패: "));
}

TEST_F(HostCommands, BrokenFileIsNeverOverwritten) {
  for (const char* body : {"[[host]\nbroken", "host = 3", "\xFF\xFE"}) {
    write_hosts(body);
    std::string before = hosts_text();
    for (const char* command : {"hosts.save", "hosts.delete", "security.set", "security.reset"}) {
      auto result = run(command, R"({"original":"web","name":"web","host":{"port":"1"},"list":["a"]})");
      ASSERT_FALSE(result) << command;
      EXPECT_TRUE(result.error().starts_with("hosts.toml 을 읽지 못해 저장하지 않습니다. ")) << result.error();
    }
    EXPECT_EQ(hosts_text(), before);
  }
  auto result = run("security.get");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("읽기 실패: ")) << result.error();
}

TEST_F(HostCommands, LookupResolvesOneLevelOfJump) {
  write_hosts(
      "[[host]]\nname = 'a'\nkind = 'ssh'\njump = 'b'\n"
      "[[host]]\nname = 'b'\nkind = 'ssh'\njump = 'c'\n"
      "[[host]]\nname = 'c'\nkind = 'ssh'\n"
      "[[host]]\nname = 'pc'\nkind = 'local'\n");
  load();
  std::lock_guard lock(state_->mutex);
  auto a = lookup_host(*state_, json{{"name", "a"}});
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->resolved_jump);
  EXPECT_EQ(a->resolved_jump->name, "b");
  EXPECT_FALSE(a->resolved_jump->resolved_jump);  // one level only
  // An unsaved host from the page: default kind ssh, empty port, jump to a local host unresolved.
  auto edited = lookup_host(*state_, json{{"host", {{"name", "x"}, {"jump", "pc"}}}, {"name", "a"}});
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->kind, "ssh");
  EXPECT_EQ(edited->port, "");
  EXPECT_FALSE(edited->resolved_jump);
  auto missing = lookup_host(*state_, json{{"name", "A"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "호스트를 찾을 수 없습니다: A");
}

}  // namespace
}  // namespace pelsor
