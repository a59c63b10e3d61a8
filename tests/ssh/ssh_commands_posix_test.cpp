// host.test, host.trust_key, host.run_startup and host.install_key against a real sshd.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api/dispatch.h"
#include "api/startup.h"
#include "keyinstall/install_key.h"
#include "proc/runner.h"
#include "ssh/ssh_args.h"
#include "support/build_paths.h"
#include "support/sshd.h"
#include "support/temp_home.h"
#include "util/text.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

// Adds a temporary home, loaded settings and a test key to the base fixture's running server.
// Tests reach the server through dispatched commands, direct calls to install_key or the built
// command program, then check the reply together with what the server and the ssh call log hold.
class SshTest : public test::SshServerTest {
 protected:
  void SetUp() override {
    test::SshServerTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before going on without a server.
    if (IsSkipped() || HasFatalFailure()) return;
    load_settings(state_);
  }

  // Fails the test only when the dispatcher returns an error. A failed connection comes back as a
  // normal reply with ok = false, which the tests inspect themselves.
  json command(std::string_view name, const json& args) {
    CommandResult result = dispatch_command(state_, name, args);
    EXPECT_TRUE(result) << name << ": " << result.error();
    return result ? *result : json();
  }

  // A key pair of the test's own that the server accepts; returns the private key's path.
  std::string authorized_test_key() {
    // The empty passphrase lets ssh use the key without a prompt. The file name is fixed and
    // ssh-keygen asks before overwriting, so call this once per test and copy the resulting host
    // or path when a second one is needed.
    const fs::path key = home_.path() / "test_key";
    EXPECT_EQ(run_capture("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key.string()}).exit_code, 0);
    server().set_authorized_keys(test::read_text(key.string() + ".pub"));
    return key.string();
  }

  // The server as an unsaved host that logs in with the test key.
  json key_host() {
    json host = server().host_json();
    host["identity_file"] = authorized_test_key();
    return host;
  }

  // The ASSERT leaves only this helper. After a failed save the calling test still runs on.
  void save_host(const json& host) {
    json reply = command("hosts.save", {{"host", host}});
    ASSERT_EQ(reply["saved"], true) << reply;
  }

  std::vector<std::string> authorized_lines() {
    std::vector<std::string> lines;
    const std::string content = server().authorized_keys();
    // The views point into content, which ends with this function, so each line is copied into a
    // string.
    for (std::string_view line : split_lines(content)) lines.emplace_back(line);
    return lines;
  }

  test::TempHome home_;
  AppState state_;
};

TEST_F(SshTest, HostTestShowsTheVersionLineAndTheTime) {
  json reply = command("host.test", {{"host", key_host()}});
  EXPECT_EQ(reply["ok"], true) << reply;
  const std::string text = reply["text"];
  // The elapsed time is worded in milliseconds or in seconds, so either ending is accepted.
  EXPECT_TRUE(text.starts_with("연결됨 · ") && (text.ends_with(" ms") || text.ends_with("초"))) << text;
  EXPECT_TRUE(reply["ms"].is_number_integer());
  EXPECT_EQ(reply["summary"], server().version_line());
  // The remote command prints pelsor-ok ahead of the version. It shows in the detail, while the
  // summary picks the version line.
  EXPECT_TRUE(reply["detail"].get<std::string>().starts_with("종료 코드: 0\n결과: 성공\npelsor-ok\n")) << reply;
}

TEST_F(SshTest, HostTestWithWrongUserShowsTheClientsError) {
  json host = key_host();
  host["user"] = "pelsor-nosuchuser";
  json reply = command("host.test", {{"host", host}});
  EXPECT_EQ(reply["ok"], false);
  // ssh exits with 255 for its own errors, such as a refused login, and otherwise passes on the
  // exit code of the remote command.
  EXPECT_EQ(reply["text"], "실패 · 종료 코드 255");
  EXPECT_TRUE(reply["detail"].get<std::string>().starts_with("종료 코드: 255\n결과: 실패\n"));
  const std::string summary = reply["summary"];
  EXPECT_NE(summary.find("Permission denied"), std::string::npos) << summary;
}

TEST_F(SshTest, ClaudePathIsQuotedForTheRemoteShell) {
  // The name holds a single quote, a space, a dollar sign and a semicolon. The version line comes
  // back only if the remote shell takes all of it as one word.
  const fs::path odd = server().bin_dir() / "it's a $claude;";
  fs::copy_file(server().claude_path(), odd, fs::copy_options::overwrite_existing);
  json host = key_host();
  host["claude"] = odd.string();
  EXPECT_EQ(command("host.test", {{"host", host}})["summary"], server().version_line());

  const fs::path marker = "/tmp/pelsor-injected-" + std::to_string(server().port());
  // A marker left by an earlier run would make the last check fail for no reason.
  fs::remove(marker);
  // Between bare single quotes this would become 'x'; touch MARKER; echo '' and run touch on the
  // server. Escaped properly it is one odd program name, which the shell reports as not found with
  // code 127.
  host["claude"] = "x'; touch " + marker.string() + "; echo '";
  json reply = command("host.test", {{"host", host}});
  EXPECT_EQ(reply["text"], "실패 · 종료 코드 127") << reply;
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SshTest, TrustKeyRecordsTheHostKeySoStrictCheckingPasses) {
  json host = key_host();
  // With new host keys not accepted, ssh refuses a server it does not know, so the first test ends
  // with 255 and must leave known_hosts without an entry.
  host["accept_new_host_key"] = false;
  json before = command("host.test", {{"host", host}});
  EXPECT_EQ(before["text"], "실패 · 종료 코드 255") << before;
  EXPECT_FALSE(server().known_hosts_has_server());

  // The host still has accept_new_host_key = false. trust_key records the key regardless, because
  // the user asked for it.
  json trust = command("host.trust_key", {{"host", host}});
  EXPECT_EQ(trust["ok"], true) << trust;
  EXPECT_TRUE(trust["detail"].get<std::string>().starts_with("종료 코드: 0\n")) << trust;
  EXPECT_EQ(trust["summary"], trust["detail"]);
  EXPECT_TRUE(server().known_hosts_has_server());

  // The same strict host now passes, which can only come from the entry just recorded.
  EXPECT_EQ(command("host.test", {{"host", host}})["ok"], true);
}

TEST_F(SshTest, RunStartupEndsWithTheMarkerAndTheFolder) {
  json host = key_host();
  // The comment is dropped and the indented pwd still runs. It prints the first /tmp; the second
  // follows the end marker and shows the folder the commands finished in.
  host["startup"] = "cd /tmp\n# a comment\n  pwd  \n";
  json reply = command("host.run_startup", {{"host", host}});
  EXPECT_EQ(reply["ok"], true) << reply;
  const std::string detail = reply["detail"];
  EXPECT_TRUE(detail.starts_with("종료 코드: 0\n결과: 성공\n/tmp\n[접속 후 명령 완료] /tmp\n")) << detail;
}

TEST_F(SshTest, RunStartupStopsAtTheFailingLine) {
  json host = key_host();
  // The inner sh keeps the exit from ending the login shell itself, so this is an ordinary command
  // failing with 7. That code becomes the result, and neither the third line nor the end marker is
  // reached.
  host["startup"] = "cd /tmp\nsh -c 'exit 7'\necho never";
  json reply = command("host.run_startup", {{"host", host}});
  EXPECT_EQ(reply["ok"], false);
  const std::string detail = reply["detail"];
  EXPECT_TRUE(detail.starts_with("종료 코드: 7\n결과: 실패\n")) << detail;
  EXPECT_EQ(detail.find("never"), std::string::npos) << detail;
  EXPECT_EQ(detail.find("접속 후 명령 완료"), std::string::npos) << detail;
}

TEST_F(SshTest, JumpHostCarriesTheConnection) {
  json jump = key_host();
  jump["name"] = "jump";
  // The target names its jump host, which is looked up among the saved hosts, so the jump host has
  // to be saved first. The target itself stays unsaved.
  save_host(jump);
  // Both hosts are the same server with the same key. The connection goes to it once as the jump
  // and again through it.
  json target = jump;
  target["name"] = "behind";
  target["jump"] = "jump";
  json reply = command("host.test", {{"host", target}});
  EXPECT_EQ(reply["ok"], true) << reply;
  const std::string calls = test::read_text(server().ssh_calls_log());
  // A direct login would succeed too, so the log must show -W, which makes the jump's ssh forward
  // to the target. The space after the port rules out a longer number that merely starts the same.
  EXPECT_NE(calls.find("-W 127.0.0.1:" + std::to_string(server().port()) + " "), std::string::npos) << calls;
}

// The jump host's settings reach its ssh as written, through the shell that runs the
// ProxyCommand, and nothing in them runs on this PC.
TEST_F(SshTest, JumpHostSettingsNeverRunInTheLocalShell) {
  // Each embedded touch appends its own digit to this path, so a file such as ran3 tells which
  // case was run by a shell.
  const fs::path ran = home_.path() / "ran";
  const std::string key = authorized_test_key();
  const std::string user = server().user(), host = server().host();
  struct Case {
    std::string user, host, key_name;
    // Odd key names are real files and the login works. An odd user or host cannot connect, but it
    // must still reach ssh unchanged.
    bool connects;
  } cases[] = {
      {user, host, "a$(touch " + ran.string() + "1)b", true},
      {user, host, "a`touch " + ran.string() + "2`b", true},
      {user, host, "a;touch " + ran.string() + "3;b", true},
      {user, host, "it's a \"key\"", true},
      {user + "$(touch " + ran.string() + "4)", host, "plain", false},
      {user + "`touch " + ran.string() + "5`", host, "plain", false},
      {user, host + ";touch " + ran.string() + "6;", "plain", false},
      {user, host + "'$(touch " + ran.string() + "7)'", "plain", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.key_name + " " + c.user + "@" + c.host);
    // A folder per case keeps the copies apart while the file name stays exactly as the case gives
    // it.
    const fs::path jump_key = home_.path() / ("k" + std::to_string(i)) / c.key_name;
    fs::create_directories(jump_key.parent_path());
    fs::copy_file(key, jump_key);
    // ssh ignores a private key that other users can read.
    fs::permissions(jump_key, fs::perms::owner_read | fs::perms::owner_write);
    json jump = server().host_json();
    jump["name"] = "jump" + std::to_string(i);
    jump["user"] = c.user;
    jump["host"] = c.host;
    jump["identity_file"] = jump_key.string();
    save_host(jump);
    json target = server().host_json();
    target["identity_file"] = key;
    target["name"] = "behind";
    target["jump"] = jump["name"];
    // The log is cleared so that the searches below see only the calls of this case.
    fs::remove(server().ssh_calls_log());
    json reply = command("host.test", {{"host", target}});
    EXPECT_EQ(reply["ok"], c.connects) << reply;
    // The jump's own ssh was started, with its destination and key as one piece each.
    const std::string calls = test::read_text(server().ssh_calls_log());
    EXPECT_NE(calls.find("-i " + jump_key.string() + " -p " + std::to_string(server().port()) + " -W "),
              std::string::npos)
        << calls;
    // The leading space and the line end pin the destination as the last argument, with nothing
    // split off or added.
    EXPECT_NE(calls.find(" " + c.user + "@" + c.host + "\n"), std::string::npos) << calls;
  }
  // Eight cases but seven markers: the key name with quotes contains no command. Checking after
  // the loop also catches a file made late by an earlier case.
  for (int n = 1; n <= 7; ++n) EXPECT_FALSE(fs::exists(ran.string() + std::to_string(n))) << n;
}

TEST_F(SshTest, InstallKeyThroughPelsorCmdThenLogsInWithTheKey) {
  json host = server().host_json();
  host["name"] = "srv";
  save_host(host);
  const json args = {{"name", "srv"}, {"password", server().password()}};
  // The arguments go through standard input, as a password should.
  auto install = [&] {
    // The JSON travels in an environment variable, so its quotes need no escaping in the script,
    // and printf '%s' passes it on unchanged. The final - tells the program to read its arguments
    // from standard input.
    return run_capture("sh", {"-c", "printf '%s' \"$ARGS\" | \"$PELSOR_CMD\" host.install_key -"},
                       {{"ARGS", args.dump()}, {"PELSOR_CMD", test::cmd_path()}});
  };
  ProcessOutcome first = install();
  ASSERT_EQ(first.exit_code, 0) << outcome_detail(first);
  json reply = json::parse(first.stdout_text);
  EXPECT_EQ(reply["data"]["key"], key_path().string());
  // The reply carries the whole host list, in which the newly saved host comes second.
  EXPECT_EQ(reply["data"]["hosts"][1]["name"], "srv");
  EXPECT_EQ(reply["data"]["hosts"][1]["identity_file"], key_path().string()) << reply;
  const std::string public_key = trimmed(test::read_text(public_key_path()));
  EXPECT_TRUE(public_key.starts_with("ssh-ed25519 ")) << public_key;
  EXPECT_EQ(authorized_lines(), std::vector<std::string>{public_key});

  // Taken before the second run: a regenerated key would change this time, and it would also add a
  // second line to authorized_keys.
  const auto key_time = fs::last_write_time(key_path());
  ProcessOutcome second = install();
  ASSERT_EQ(second.exit_code, 0) << outcome_detail(second);
  EXPECT_EQ(fs::last_write_time(key_path()), key_time);  // the existing pair is reused
  EXPECT_EQ(authorized_lines(), std::vector<std::string>{public_key});
  EXPECT_NE(test::read_text(home_.data_dir() / "hosts.toml").find("identity_file = '" + key_path().string() + "'"),
            std::string::npos);

  // A new process knows the host only from the saved file, and no password is given, so success
  // means that the stored identity_file was used for the login.
  ProcessOutcome test_run = run_capture(test::cmd_path(), {"host.test", R"({"name":"srv"})"});
  EXPECT_EQ(test_run.exit_code, 0) << outcome_detail(test_run);
  json tested = json::parse(test_run.stdout_text);
  EXPECT_EQ(tested["data"]["ok"], true) << tested;
  EXPECT_EQ(tested["data"]["summary"], server().version_line());

  // Every ssh started on the way went through the wrapper, which logged its arguments.
  EXPECT_EQ(test::read_text(server().ssh_calls_log()).find(server().password()), std::string::npos);
}

TEST_F(SshTest, InstallKeyWithWrongPasswordIsRefused) {
  save_host(server().host_json());
  CommandResult result = install_key(state_, {{"name", "test-sshd"}, {"password", "wrong-" + server().password()}},
                                     fs::path(test::cmd_path()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "비밀번호가 맞지 않거나 서버가 비밀번호 접속을 막았습니다.");
  // The test never writes authorized keys itself, so the file would exist only if the refused
  // login had got far enough to add one.
  EXPECT_FALSE(fs::exists(server().authorized_keys_path()));
}

TEST_F(SshTest, InstallKeyKeepsAnUnterminatedLastKeyIntact) {
  save_host(server().host_json());
  // There is no line feed at the end. Appending directly would join the two keys into one line,
  // "other@hostssh-ed25519 ...", and spoil both, so a line feed has to go in first.
  const std::string existing = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExisting other@host";
  server().set_authorized_keys(existing);
  CommandResult result =
      install_key(state_, {{"name", "test-sshd"}, {"password", server().password()}}, fs::path(test::cmd_path()));
  ASSERT_TRUE(result) << result.error();
  const std::string public_key = trimmed(test::read_text(public_key_path()));
  EXPECT_EQ(server().authorized_keys(), existing + "\n" + public_key + "\n");
}

TEST_F(SshTest, InstallKeyOfAnUnsavedHostRegistersThenFailsToSave) {
  json host = server().host_json();
  host["name"] = "not-in-the-list";
  CommandResult result =
      install_key(state_, {{"host", host}, {"password", server().password()}}, fs::path(test::cmd_path()));
  ASSERT_FALSE(result);
  // The key is registered on the server before the host list is updated. The failed save does not
  // undo that, which is why one authorized line remains.
  EXPECT_EQ(result.error(), "호스트를 찾을 수 없습니다: not-in-the-list");
  EXPECT_EQ(authorized_lines().size(), 1u);
}

// A listening socket that never speaks: ssh gives up after its ConnectTimeout instead of waiting.
TEST_F(SshTest, ServerThatNeverAnswersIsBoundedByTheConnectTimeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is still zero here, so the system picks a free one. getsockname then reads it back
  // for the host's settings.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing calls accept, yet the system completes the TCP connection for a listening socket. ssh
  // therefore connects and then waits for a greeting that does not come.
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  json host = key_host();
  host["port"] = std::to_string(ntohs(addr.sin_port));
  json reply = command("host.test", {{"host", host}});
  ::close(fd);
  EXPECT_EQ(reply["text"], "실패 · 종료 코드 255");
  EXPECT_NE(reply["summary"].get<std::string>().find("timed out"), std::string::npos) << reply;
}

}  // namespace
}  // namespace pelsor
