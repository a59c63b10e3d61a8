#include "hosts/claude_commands.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace pelsor {
namespace {

class ClaudeCommands : public test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    write_hosts(
        "[[host]]\nname = 'pc'\nkind = 'local'\n"
        "[[host]]\nname = 'web'\nkind = 'ssh'\nhost = 'w'\nuser = 'u'\nclaude = '/opt/claude'\n"
        "workdir = '/srv'\nclaude_permissions = ' default '\n");
    load();
  }
  // The [[host]] table of the named host in the file.
  std::string host_table(const std::string& name) {
    const std::string text = hosts_text();
    size_t at = text.find("name = '" + name + "'");
    size_t begin = text.rfind("[[host]]", at);
    size_t end = text.find("[[host]]", at);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }
};

TEST_F(ClaudeCommands, GetReportsTheSettingsByNameOnly) {
  EXPECT_EQ(ok("claude.get", R"({"name":"web"})"),
            (json{{"claude", "/opt/claude"}, {"workdir", "/srv"}, {"permissions", "default"}}));
  EXPECT_EQ(ok("claude.get", R"({"name":"pc","host":{"name":"web","claude_permissions":"default"}})"),
            (json{{"claude", ""}, {"workdir", ""}, {"permissions", "skip"}}));
  EXPECT_EQ(run("claude.get", R"({"name":"nope"})"), CommandResult(std::unexpected("호스트를 찾을 수 없습니다: nope")));
}

TEST_F(ClaudeCommands, SkipStaysAbsentUntilAnotherModeWasSet) {
  json data = ok("claude.set", R"({"name":"pc","permissions":"skip"})");
  EXPECT_EQ(data["saved"], true);
  EXPECT_EQ(data["name"], "pc");
  EXPECT_EQ(host_table("pc").find("claude_permissions"), std::string::npos);

  ok("claude.set", R"({"name":"pc","permissions":"accept_edits"})");
  EXPECT_NE(host_table("pc").find("claude_permissions = 'accept_edits'"), std::string::npos);
  ok("claude.set", R"({"name":"pc","permissions":"skip"})");
  EXPECT_NE(host_table("pc").find("claude_permissions = 'skip'"), std::string::npos);
}

TEST_F(ClaudeCommands, SetGoesThroughHostsSave) {
  // Only a name: a save without changes, which still rewrites the file (a hand comment goes).
  write_hosts(
      "# hand comment\n[[host]]\nname = 'pc'\nkind = 'local'\n"
      "[[host]]\nname = 'web'\nkind = 'ssh'\nhost = 'w'\nuser = 'u'\nclaude = '/opt/claude'\nworkdir = '/srv'\n");
  EXPECT_EQ(ok("claude.set", R"({"name":"web"})")["saved"], true);
  EXPECT_EQ(hosts_text().find("# hand comment"), std::string::npos);

  json data = ok("claude.set", R"({"name":"web","permissions":"all","workdir":""})");
  EXPECT_EQ(data, (json{{"saved", false}, {"errors", {{"claude_permissions", "권한 값이 잘못되었습니다: all"}}}}));

  data = ok("claude.set", R"({"name":"web","workdir":"","claude":7})");
  EXPECT_EQ(data["saved"], true);
  EXPECT_EQ(host_table("web").find("workdir"), std::string::npos);
  EXPECT_NE(host_table("web").find("claude = '/opt/claude'"), std::string::npos);

  EXPECT_EQ(run("claude.set", R"({"name":"nope","claude":"c"})"),
            CommandResult(std::unexpected("호스트를 찾을 수 없습니다: nope")));
  // No name: a new host, which fails validation and writes nothing.
  data = ok("claude.set", R"({"claude":"c"})");
  EXPECT_EQ(data["saved"], false);
  EXPECT_TRUE(data["errors"].contains("name"));
  EXPECT_EQ(hosts_text().find("'c'"), std::string::npos);
}

}  // namespace
}  // namespace pelsor
