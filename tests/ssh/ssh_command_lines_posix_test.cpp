// The host-bound ssh commands on the paths that need no server; tests/ssh runs them against one.
#include "ssh/ssh_commands.h"

#include <gtest/gtest.h>

#include "api/dispatch.h"
#include "api/startup.h"
#include "support/path_env.h"
#include "support/temp_home.h"

namespace pelsor {
namespace {

// Gives each test a temporary home and a state loaded from it, and sends host commands through the
// same dispatcher by name. The hosts are passed as JSON in the call, so the tests using run() save
// none first.
class SshCommandsTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the temporary home is already in place when the
  // settings are read.
  SshCommandsTest() { load_settings(state_); }

  // A host that is refused or cannot be reached still counts as a completed command: the reply
  // then carries ok = false. Only an error from the dispatcher itself fails the test here, and the
  // caller goes on with a null json.
  json run(std::string_view command, const json& host) {
    CommandResult result = dispatch_command(state_, command, {{"host", host}});
    EXPECT_TRUE(result) << result.error();
    return result ? *result : json();
  }

  test::TempHome home_;
  AppState state_;
};

// The commands reach ssh and claude through PATH: with only an empty folder on it, ssh cannot
// have been started on the paths that must not start it, and cannot start on the others.
const json kBlankUser = {{"kind", "ssh"}, {"host", "example.invalid"}, {"user", "  "}};
const char* const kTargetMessage = "SSH 호스트 이름과 사용자를 먼저 적는다.";

TEST_F(SshCommandsTest, UnknownHostFailsWithLookupMessage) {
  // All four commands look the name up in the saved hosts, and a miss is a dispatcher error,
  // unlike the ok = false replies that run() returns.
  for (const char* command : {"host.test", "host.trust_key", "host.run_startup", "host.install_key"}) {
    CommandResult result = dispatch_command(state_, command, {{"name", "nowhere"}});
    ASSERT_FALSE(result) << command;
    EXPECT_EQ(result.error(), "호스트를 찾을 수 없습니다: nowhere") << command;
  }
}

TEST_F(SshCommandsTest, SshHostWithoutUserIsRefusedBeforeSsh) {
  // Must be in place before the first command. If ssh were tried, the detail would be the "could
  // not run" text and not the request for a host name and user.
  test::OnlyFolderOnPath no_ssh;
  EXPECT_EQ(run("host.test", kBlankUser), (json{{"ok", false}, {"text", "실패"}, {"detail", kTargetMessage}}));
  EXPECT_EQ(run("host.trust_key", kBlankUser), (json{{"ok", false}, {"detail", kTargetMessage}}));
  // Startup lines are added so that the missing user is the only thing left to refuse.
  json with_lines = kBlankUser;
  with_lines["startup"] = "cd /tmp";
  EXPECT_EQ(run("host.run_startup", with_lines), (json{{"ok", false}, {"detail", kTargetMessage}}));
}

TEST_F(SshCommandsTest, LocalHostTestRunsClaudeDirectly) {
  const auto script = home_.path() / "bin" / "claude";
  // The script prints its version only when the first argument is --version and otherwise exits
  // with 1, so a good reply also proves which argument was passed.
  test::write_program(script, "#!/bin/sh\n[ \"$1\" = --version ] && echo '1.2.3 (Claude Code)'\n");
  // Blank host and user are fine for this PC.
  json reply = run("host.test", {{"kind", "local"}, {"claude", script.string()}});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_TRUE(reply["text"].get<std::string>().starts_with("연결됨 · ")) << reply;
  EXPECT_TRUE(reply["ms"].is_number_integer());
  EXPECT_EQ(reply["summary"], "1.2.3 (Claude Code)");
  EXPECT_EQ(reply["detail"], "종료 코드: 0\n결과: 성공\n1.2.3 (Claude Code)\n");
}

TEST_F(SshCommandsTest, LocalHostWithMissingProgramCouldNotRun) {
  json reply = run("host.test", {{"kind", "local"}, {"claude", "/nonexistent/claude"}});
  // Error 2 is ENOENT. The same text serves as detail and summary because there is no program
  // output to take a line from.
  const std::string detail = "실행하지 못했다: No such file or directory (os error 2)";
  EXPECT_EQ(reply, (json{{"ok", false}, {"text", "실행하지 못했습니다"}, {"detail", detail}, {"summary", detail}}));
}

TEST_F(SshCommandsTest, LocalHostWithEmptyClaudeRunsClaudeFromPath) {
  test::OnlyFolderOnPath path;
  // The two spaces passed as the path count as empty, so the bare name is looked up on PATH. The
  // script echoes its arguments to show that --version is still added.
  test::write_program(path.folder() / "claude", "#!/bin/sh\necho \"found with $*\"\n");
  json reply = run("host.test", {{"kind", "local"}, {"claude", "  "}});
  EXPECT_EQ(reply["summary"], "found with --version");
}

TEST_F(SshCommandsTest, FailingProgramReportsExitCodeAndLastErrorLine) {
  const auto script = home_.path() / "claude-broken";
  // Standard error ends with a blank line. The summary passes over it and trims the line before,
  // turning "  last problem  " into "last problem".
  test::write_program(script, "#!/bin/sh\necho 'first problem' >&2\necho '  last problem  ' >&2\necho >&2\nexit 3\n");
  json reply = run("host.test", {{"kind", "local"}, {"claude", script.string()}});
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["text"], "실패 · 종료 코드 3");
  EXPECT_EQ(reply["summary"], "last problem");
  EXPECT_TRUE(reply["detail"].get<std::string>().starts_with("종료 코드: 3\n결과: 실패\n[오류] first problem\n"));
}

TEST_F(SshCommandsTest, TrustKeyOnlyForSshHosts) {
  EXPECT_EQ(run("host.trust_key", {{"kind", "local"}}),
            (json{{"ok", false}, {"detail", "SSH 호스트에서만 등록할 수 있습니다."}}));
}

TEST_F(SshCommandsTest, RunStartupNeedsAnSshHostWithCommandLines) {
  test::OnlyFolderOnPath no_ssh;
  const json nothing = {{"ok", false}, {"detail", "접속 후 명령을 먼저 적어 주세요."}};
  // A local host is refused even though it has a command line.
  EXPECT_EQ(run("host.run_startup", {{"kind", "local"}, {"startup", "cd /tmp"}}), nothing);
  // No kind is given, which means ssh. Blank lines and lines starting with # do not count as
  // commands, so these three lines leave nothing to run.
  EXPECT_EQ(run("host.run_startup", {{"host", "h"}, {"user", "u"}, {"startup", "\n# comment\n   \n"}}), nothing);
}

TEST_F(SshCommandsTest, SshThatCannotStartIsReportedAsNotRun) {
  test::OnlyFolderOnPath no_ssh;
  const json host = {{"host", "h"}, {"user", "u"}, {"startup", "true"}};
  const std::string not_run = "실행하지 못했다: No such file or directory (os error 2)";
  // The replies differ in shape: trust_key repeats the reason as summary, while run_startup has
  // only the detail. Comparing whole objects catches an added or lost key.
  EXPECT_EQ(run("host.trust_key", host), (json{{"ok", false}, {"detail", not_run}, {"summary", not_run}}));
  EXPECT_EQ(run("host.run_startup", host), (json{{"ok", false}, {"detail", not_run}}));
  EXPECT_EQ(run("host.test", host)["text"], "실행하지 못했습니다");
}

}  // namespace
}  // namespace pelsor
