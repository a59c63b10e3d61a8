// The Windows build's ssh operations against the real test sshd. pelsor-cmd.exe and
// PelsorManager.exe run under Wine and start the stand-in ssh.exe and ssh-keygen.exe from
// C:\windows\system32\OpenSSH, where Windows keeps its own (the folder is on PATH there, and
// WINEPATH puts it there here); the relay in this program runs the real ones for them.
//
// Run by scripts/test-windows with the Windows build's bin folder in PELSOR_WINDOWS_BIN and Wine
// ready (WINEPREFIX, a running wineserver, DISPLAY for the manager). Every file a Windows
// program is given lives under /tmp, which Wine shows as Z:\tmp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "command/envelope.h"
#include "proc/runner.h"
#include "relay_frames.h"
#include "ssh_relay.h"
#include "support/sshd.h"
#include "support/tcp.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "tunnel/takeover.h"
#include "util/text.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;
namespace relay = pelsor::relay;

TEST(RelayPaths, WindowsPathsBecomeTheLinuxPathsWineShows) {
  const auto root = [](char letter) {
    return letter == 'z' ? fs::path("/") : fs::path("/prefix/drive_" + std::string(1, letter));
  };
  struct Case {
    std::string argument, expected;
  };
  const std::vector<Case> cases{
      {R"(Z:\tmp\키 파일\key)", "/tmp/키 파일/key"},
      {R"(z:\tmp\a)", "/tmp/a"},
      {R"(C:\users\kim\.ssh\id)", "/prefix/drive_c/users/kim/.ssh/id"},
      {R"(UserKnownHostsFile=Z:\tmp\kh)", "UserKnownHostsFile=/tmp/kh"},
      {R"(ProxyCommand=ssh -i Z:\tmp\j\key -p 22 -W %h:%p u@h)", "ProxyCommand=ssh -i /tmp/j/key -p 22 -W %h:%p u@h"},
      {R"(ProxyCommand=ssh -i "Z:\tmp\a b\key" -p 22 u@h)", R"(ProxyCommand=ssh -i "/tmp/a b/key" -p 22 u@h)"},
      // Not paths: no backslash after the colon, or a letter inside a word.
      {"u@host:22", "u@host:22"},
      {R"(echo ab:\x)", R"(echo ab:\x)"},
      {"127.0.0.1:9000:127.0.0.1:22", "127.0.0.1:9000:127.0.0.1:22"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(test::linux_paths(c.argument, root), c.expected) << c.argument;
}

// Sends the bytes to the relay and reads until it closes the connection.
std::string relay_reply(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char chunk[4096];
    for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  return reply;
}

TEST(Relay, RunsTheProgramOnlyForThoseWhoKnowItsKey) {
  test::SshRelay relay;
  ASSERT_TRUE(relay.ok());
  const std::string key = relay.address().substr(relay.address().find(' ') + 1);
  const std::string request = relay::message(relay::kProgram, "ssh-keygen") + relay::message(relay::kArgument, "-lf") +
                              relay::message(relay::kArgument, "/nonexistent/pelsor") +
                              relay::message(relay::kStart, {}) + relay::message(relay::kInputEnd, {});
  for (const std::string& wrong : {std::string(), relay::message(relay::kKey, key + "x")}) {
    EXPECT_EQ(relay_reply(relay.port(), wrong + request), "");
    EXPECT_EQ(relay.started(), 0);
  }
  // With the key the program runs, and its error and exit code come back.
  const std::string reply = relay_reply(relay.port(), relay::message(relay::kKey, key) + request);
  EXPECT_NE(reply.find("No such file"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with(relay::message(relay::kExit, "255"))) << reply;
  EXPECT_EQ(relay.started(), 1);
}

std::string windows_path(const fs::path& linux_path) {
  std::string out = "Z:" + linux_path.string();
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

fs::path windows_bin() {
  const char* bin = std::getenv("PELSOR_WINDOWS_BIN");
  return bin ? fs::absolute(bin) : fs::path();
}

fs::path openssh_folder() { return test::wine_drive_root('c') / "windows" / "system32" / "OpenSSH"; }

// Runs a command line through sh with the variables, standard input from `input`.
ProcessOutcome shell(const std::string& command, const std::string& input, ExtraEnv env = {}) {
  env.emplace_back("RELAY_INPUT", input);
  return run_capture("sh", {"-c", "printf '%s' \"$RELAY_INPUT\" | " + command}, env);
}

class WinSsh : public test::SshServerTest {
 protected:
  static void SetUpTestSuite() {
    if (windows_bin().empty()) return;
    fs::create_directories(openssh_folder());
    for (const char* name : {"ssh.exe", "ssh-keygen.exe"})
      fs::copy_file(windows_bin() / "openssh" / name, openssh_folder() / name, fs::copy_options::overwrite_existing);
    relay_ = new test::SshRelay();
    ::setenv("PELSOR_SSH_RELAY", relay_->address().c_str(), 1);
    ::setenv("WINEPATH", R"(C:\windows\system32\OpenSSH)", 1);
    saved_profile_ = wine_profile();
  }
  static void TearDownTestSuite() {
    if (!relay_) return;
    set_wine_profile(saved_profile_);
    delete relay_;
    relay_ = nullptr;
    std::error_code ec;
    fs::remove_all(openssh_folder(), ec);
  }

  void SetUp() override {
    ASSERT_FALSE(windows_bin().empty()) << "PELSOR_WINDOWS_BIN names no Windows build";
    ASSERT_TRUE(relay_ && relay_->ok());
    test::SshServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    home_ = test::make_temp_dir("pelsor-winssh");
    set_wine_profile(windows_path(home_));
  }
  void TearDown() override {
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }

  // Wine hands new processes USERPROFILE from the registry, not from their parent.
  static std::string wine_profile() {
    auto query = run_capture("wine", {"reg", "query", R"(HKCU\Volatile Environment)", "/v", "USERPROFILE"});
    const std::string text = query.stdout_text;
    const size_t at = text.find("REG_SZ");
    return at == std::string::npos ? std::string() : trimmed(text.substr(at + 6));
  }
  static void set_wine_profile(const std::string& profile) {
    if (profile.empty()) return;
    auto set = run_capture("wine", {"reg", "add", R"(HKCU\Volatile Environment)", "/v", "USERPROFILE", "/t", "REG_SZ",
                                    "/d", profile, "/f"});
    ASSERT_EQ(set.exit_code, 0) << outcome_detail(set);
  }

  // pelsor-cmd.exe under Wine, the arguments on standard input; the reply's data, or null.
  json windows_cmd(const std::string& name, const json& args) {
    ProcessOutcome run = shell("wine \"$PELSOR_CMD\" " + name + " -", args.dump(),
                               {{"PELSOR_CMD", (windows_bin() / "pelsor-cmd.exe").string()}});
    json reply = json::parse(run.stdout_text, nullptr, false);
    EXPECT_TRUE(reply.is_object() && reply["ok"] == true) << name << ": " << outcome_detail(run);
    return reply.is_object() && reply.contains("data") ? reply["data"] : json();
  }

  // A key pair of the test's own that the server accepts; its private key's Linux path.
  fs::path authorized_test_key() {
    const fs::path key = home_ / "test key";
    if (fs::exists(key)) return key;
    auto made = run_capture("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key.string()});
    EXPECT_EQ(made.exit_code, 0) << outcome_detail(made);
    server().set_authorized_keys(test::read_text(key.string() + ".pub"));
    return key;
  }

  // The server as an unsaved host that logs in with the test key, named by its Windows path.
  json key_host() {
    json host = server().host_json();
    host["identity_file"] = windows_path(authorized_test_key());
    return host;
  }

  static inline test::SshRelay* relay_ = nullptr;
  static inline std::string saved_profile_;
  fs::path home_;
};

TEST_F(WinSsh, StandInPassesArgumentsInputAndExitCodeOfTheRealProgram) {
  const std::string ssh = (openssh_folder() / "ssh.exe").string();
  const fs::path key = authorized_test_key();
  // -G prints the configuration the real client would use, without connecting.
  ProcessOutcome config = run_capture("wine", {ssh, "-G", "-l", "사용자", "-i", windows_path(key), "-o",
                                               R"(ProxyCommand=printf "%s\n" "a b" \x)", "-p", "2222", "h.example"});
  EXPECT_EQ(config.exit_code, 0) << outcome_detail(config);
  const std::vector<std::string> lines{"user 사용자\n", "identityfile " + key.string() + "\n",
                                       R"(proxycommand printf "%s\n" "a b" \x)"
                                       "\n",
                                       "port 2222\n"};
  for (const std::string& line : lines)
    EXPECT_NE(config.stdout_text.find(line), std::string::npos) << line << config.stdout_text;

  ProcessOutcome bad = run_capture("wine", {ssh, "-G", "-p", "nope", "h.example"});
  EXPECT_EQ(bad.exit_code, 255);
  EXPECT_NE(bad.stderr_text.find("Bad port 'nope'"), std::string::npos) << bad.stderr_text;

  // Standard input reaches the real program: ssh-keygen reads a public key from it.
  ProcessOutcome fingerprint = shell("wine \"$KEYGEN\" -l -f -", test::read_text(key.string() + ".pub"),
                                     {{"KEYGEN", (openssh_folder() / "ssh-keygen.exe").string()}});
  ProcessOutcome expected = run_capture("ssh-keygen", {"-l", "-f", key.string() + ".pub"});
  EXPECT_EQ(fingerprint.exit_code, 0) << outcome_detail(fingerprint);
  EXPECT_EQ(fingerprint.stdout_text, expected.stdout_text);
}

TEST_F(WinSsh, HostTestFromTheWindowsProgram) {
  json reply = windows_cmd("host.test", {{"host", key_host()}});
  EXPECT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["summary"], server().version_line());
  EXPECT_TRUE(reply["detail"].get<std::string>().starts_with("종료 코드: 0\n결과: 성공\npelsor-ok\n")) << reply;

  json stranger = key_host();
  stranger["user"] = "pelsor-nosuchuser";
  json refused = windows_cmd("host.test", {{"host", stranger}});
  EXPECT_EQ(refused["text"], "실패 · 종료 코드 255") << refused;
  EXPECT_NE(refused["summary"].get<std::string>().find("Permission denied"), std::string::npos) << refused;
}

// Windows' ssh starts the ProxyCommand itself: the jump's key path stands there as written.
TEST_F(WinSsh, JumpHostFromTheWindowsProgramCarriesTheConnection) {
  json jump = key_host();
  jump["name"] = "jump";
  windows_cmd("hosts.save", {{"host", jump}});
  json target = key_host();
  target["name"] = "behind";
  target["jump"] = "jump";
  json reply = windows_cmd("host.test", {{"host", target}});
  EXPECT_EQ(reply["ok"], true) << reply;
  // The jump's own ssh ran with the key, whose name has a space, as one piece.
  const std::string calls = test::read_text(server().ssh_calls_log());
  EXPECT_NE(calls.find("-i " + (home_ / "test key").string() + " -p " + std::to_string(server().port()) + " -W "),
            std::string::npos)
      << calls;
}

TEST_F(WinSsh, TrustKeyFromTheWindowsProgramLetsStrictCheckingPass) {
  json host = key_host();
  host["accept_new_host_key"] = false;
  EXPECT_EQ(windows_cmd("host.test", {{"host", host}})["text"], "실패 · 종료 코드 255");
  EXPECT_FALSE(server().known_hosts_has_server());

  json trust = windows_cmd("host.trust_key", {{"host", host}});
  EXPECT_EQ(trust["ok"], true) << trust;
  EXPECT_TRUE(trust["detail"].get<std::string>().starts_with("종료 코드: 0\n")) << trust;
  EXPECT_TRUE(server().known_hosts_has_server());
  EXPECT_EQ(windows_cmd("host.test", {{"host", host}})["ok"], true);
}

// The password prompt is answered by pelsor-cmd.exe itself, started by the real ssh under Wine.
TEST_F(WinSsh, InstallKeyFromTheWindowsProgramWithThePasswordPrompt) {
  json host = server().host_json();
  host["name"] = "srv";
  windows_cmd("hosts.save", {{"host", host}});

  ProcessOutcome wrong =
      shell("wine \"$PELSOR_CMD\" host.install_key -", json{{"name", "srv"}, {"password", "wrong"}}.dump(),
            {{"PELSOR_CMD", (windows_bin() / "pelsor-cmd.exe").string()}});
  EXPECT_NE(wrong.stdout_text.find("비밀번호가 맞지 않거나 서버가 비밀번호 접속을 막았습니다."), std::string::npos)
      << outcome_detail(wrong);
  EXPECT_EQ(server().authorized_keys(), "");

  json installed = windows_cmd("host.install_key", {{"name", "srv"}, {"password", server().password()}});
  const std::string key = windows_path(home_ / ".ssh" / "id_ed25519_pelsor");
  EXPECT_EQ(installed["key"], key) << installed;
  // ssh-keygen.exe made the pair in the Windows home; its public key is now the server's.
  const std::string public_key = trimmed(test::read_text(home_ / ".ssh" / "id_ed25519_pelsor.pub"));
  EXPECT_TRUE(public_key.starts_with("ssh-ed25519 ") && public_key.ends_with(" pelsor")) << public_key;
  EXPECT_EQ(trimmed(server().authorized_keys()), public_key);

  json test_run = windows_cmd("host.test", {{"name", "srv"}});
  EXPECT_EQ(test_run["ok"], true) << test_run;
}

// The Windows manager's tunnel carries traffic through the relayed ssh; when the manager quits
// through its tray item, or is ended from outside, the stand-in ssh.exe and the real ssh end with
// it. The Windows half of each case is in the manager's suite.
TEST_F(WinSsh, ManagerTunnelCarriesTrafficAndBothSshProcessesEndWithTheManager) {
  for (const std::string windows_test :
       {"QuitEndsTheProcessWithTheTunnelsSshGone", "EndedFromOutsideItsTunnelsSshGoesWithIt",
        "RecordsTheSessionItsTunnelNamed"}) {
    test::EchoServer echo;
    const int remote = test::free_tcp_port();
    const json setup = {{"port", server().port()},
                        {"user", server().user()},
                        {"key", windows_path(authorized_test_key())},
                        {"echo", echo.port()},
                        {"remote", remote}};
    const int started_before = relay_->started();
    // Its output goes to a file: an ssh.exe left running (the fault looked for) would hold a
    // pipe open, and reading to its end would never finish.
    const fs::path output = home_ / "manager-suite.txt";
    ProcessOutcome run = run_capture("sh", {"-c", "wine \"$SUITE\" --gtest_filter=\"$FILTER\" >\"$OUTPUT\" 2>&1"},
                                     {{"SUITE", (windows_bin() / "test_win32.exe").string()},
                                      {"FILTER", std::string("ManagerTunnel.") + windows_test},
                                      {"OUTPUT", output.string()},
                                      {"PELSOR_TEST_TUNNEL", setup.dump()}});
    const std::string report = test::read_text(output);
    EXPECT_EQ(run.exit_code, 0) << windows_test << "\n" << report;
    EXPECT_NE(report.find("[  PASSED  ] 1 test."), std::string::npos) << report;
    EXPECT_EQ(report.find("SKIPPED"), std::string::npos) << report;
    EXPECT_GT(relay_->started(), started_before) << windows_test;
    EXPECT_TRUE(test::wait_until([&] { return test::ssh_with_forward(remote).empty(); }))
        << windows_test << ": the real ssh with the forward to " << remote << " still runs";
    EXPECT_FALSE(test::accepts_connections(remote)) << windows_test;
    if (windows_test != "RecordsTheSessionItsTunnelNamed") continue;
    // The tunnel's ssh reached the real client with the very arguments the Linux build gives it,
    // its remote command intact through the Windows command line.
    const TunnelConfig config{server().host(),
                              server().user(),
                              authorized_test_key().string(),
                              static_cast<std::uint16_t>(server().port()),
                              static_cast<std::uint16_t>(remote),
                              static_cast<std::uint16_t>(echo.port()),
                              true};
    std::string expected;
    for (const std::string& arg : tunnel_ssh_args(config)) expected += (expected.empty() ? "" : " ") + arg;
    const std::string calls = test::read_text(server().ssh_calls_log());
    EXPECT_NE(calls.find(expected + "\n"), std::string::npos) << expected << "\n" << calls;
  }
}

}  // namespace
}  // namespace pelsor
