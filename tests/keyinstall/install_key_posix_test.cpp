// Key registration up to the point where ssh would run; tests/ssh runs it against a real server.
#include "keyinstall/install_key.h"

#include <gtest/gtest.h>

#include "api/startup.h"
#include "ssh/ssh_args.h"
#include "support/env_override.h"
#include "support/path_env.h"
#include "support/temp_home.h"
#include "util/text.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

class InstallKeyTest : public ::testing::Test {
 protected:
  InstallKeyTest() { load_settings(state_); }

  CommandResult install(const json& host, const std::string& password,
                        const std::expected<fs::path, std::string>& prompt = fs::path("/unused")) {
    return install_key(state_, {{"host", host}, {"password", password}}, prompt);
  }

  void write_key_pair(const std::string& public_text) {
    test::write_text(key_path(), "private\n");
    test::write_text(public_key_path(), public_text);
  }

  test::TempHome home_;
  AppState state_;
  const json host_ = {{"name", "srv"}, {"kind", "ssh"}, {"host", "example.invalid"}, {"user", "me"}};
};

TEST_F(InstallKeyTest, NeedsAnSshHostWithAddressAndUser) {
  json local = host_, no_user = host_, no_host = host_;
  local["kind"] = "local";
  no_user["user"] = " ";
  no_host["host"] = "";
  for (const json& host : {local, no_user, no_host}) {
    CommandResult result = install(host, "pw");
    ASSERT_FALSE(result) << host;
    EXPECT_EQ(result.error(), "SSH 호스트의 주소와 사용자를 먼저 적어 주세요.");
  }
}

TEST_F(InstallKeyTest, EmptyPasswordFailsBeforeMakingAKey) {
  CommandResult result = install(host_, "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "비밀번호를 입력해 주세요.");
  EXPECT_FALSE(fs::exists(home_.path() / ".ssh"));
}

TEST_F(InstallKeyTest, RefusesPublicKeysThatCouldBreakOutOfTheQuotes) {
  for (const std::string text : {"ecdsa-sha2-nistp256 AAAA me\n", "ssh-ed25519 AAAA it's\n", "", "\n\nssh-ed25519 A\n",
                                 "ssh-ed25519 AAAA \xFF\n"}) {
    write_key_pair(text);
    CommandResult result = install(host_, "pw");
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), "공개키 형식이 올바르지 않습니다") << text;
  }
}

TEST_F(InstallKeyTest, ExistingKeyWithoutPublicKeyFails) {
  test::write_text(key_path(), "private\n");
  CommandResult result = install(host_, "pw");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "공개키를 읽지 못했습니다: No such file or directory (os error 2)");
}

TEST_F(InstallKeyTest, UnknownProgramPathFailsWithItsErrorAlone) {
  write_key_pair("ssh-ed25519 AAAA pelsor\n");
  CommandResult result = install(host_, "pw", std::unexpected("path error (os error 5)"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "path error (os error 5)");
}

// A stand-in ssh decides how the login ends; it also records what it was given.
TEST_F(InstallKeyTest, OutcomeOfTheLoginDecidesTheMessage) {
  write_key_pair("ssh-ed25519 AAAA pelsor\n");
  test::OnlyFolderOnPath path;
  struct Case {
    const char* script;
    const char* message;
  } cases[] = {
      {"echo 'u@h: Permission denied (publickey,password).' >&2; exit 255",
       "비밀번호가 맞지 않거나 서버가 비밀번호 접속을 막았습니다."},
      {"echo done; printf 'note\\n  last words  \\n\\n' >&2; exit 0", "last words"},
      {"echo pelsor-key-ok; echo 'gone' >&2; exit 1", "gone"},
      {"exit 0", "키를 등록하지 못했습니다."},
  };
  for (const Case& c : cases) {
    test::write_program(path.folder() / "ssh", std::string("#!/bin/sh\n") + c.script + "\n");
    CommandResult result = install(host_, "pw");
    ASSERT_FALSE(result) << c.script;
    EXPECT_EQ(result.error(), c.message) << c.script;
  }
}

TEST_F(InstallKeyTest, PasswordTravelsOnlyInTheEnvironmentOfSsh) {
  write_key_pair("ssh-ed25519 AAAA pelsor\n");
  test::OnlyFolderOnPath path;
  const fs::path seen = home_.path() / "seen";
  test::write_program(path.folder() / "ssh",
                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + seen.string() +
                          "'\nprintf '%s|%s|%s|%s|%s\\n' \"$SSH_ASKPASS\" \"$SSH_ASKPASS_REQUIRE\" \"$DISPLAY\" "
                          "\"$PELSOR_ASKPASS\" \"$PELSOR_ASKPASS_SECRET\" >> '" +
                          seen.string() + "'\necho pelsor-key-ok\n");
  test::EnvOverride env;
  env.set("DISPLAY", ":7");
  CommandResult result = install(host_, "se cret'", fs::path("/opt/prompt"));
  // Reaching hosts.save shows the marker was accepted; this unsaved host is then not found.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "호스트를 찾을 수 없습니다: srv");
  const std::string text = test::read_text(seen);
  const auto lines = split_lines(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "/opt/prompt|force|:7|1|se cret'");
  EXPECT_EQ(text.find("se cret'"), text.rfind("se cret'"));  // only the environment line holds it
  EXPECT_EQ(lines[lines.size() - 3], "me@example.invalid");
}

TEST(KeyInstallRemoteCommand, PosixFormEndsAnUnterminatedLastLineFirst) {
  HostEntry entry;
  entry.kind = "ssh";
  EXPECT_EQ(key_install_remote_command(entry, "ssh-ed25519 AAAA pelsor"),
            "umask 077; mkdir -p ~/.ssh && touch ~/.ssh/authorized_keys && (grep -qxF 'ssh-ed25519 AAAA pelsor' "
            "~/.ssh/authorized_keys || { if [ -s ~/.ssh/authorized_keys ] && [ -n \"$(tail -c 1 "
            "~/.ssh/authorized_keys)\" ]; then echo >> ~/.ssh/authorized_keys; fi; echo 'ssh-ed25519 AAAA pelsor' >> "
            "~/.ssh/authorized_keys; }) && echo pelsor-key-ok");
}

// The script inside a PowerShell encoded command, for an ASCII script.
std::string decoded_script(const std::string& command) {
  const std::string prefix = "powershell -NoProfile -NonInteractive -EncodedCommand ";
  EXPECT_TRUE(command.starts_with(prefix));
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned value = 0;
  int bits = 0;
  for (char c : command.substr(prefix.size())) {
    if (c == '=') break;
    value = (value << 6) | static_cast<unsigned>(kAlphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  std::string script;
  for (size_t i = 0; i < bytes.size(); i += 2) script.push_back(bytes[i]);
  return script;
}

TEST(KeyInstallRemoteCommand, PowershellFormHasTheSixLinesWithTheLineBreakGuard) {
  HostEntry entry;
  entry.kind = "ssh";
  entry.shell = "powershell";
  const std::string script = decoded_script(key_install_remote_command(entry, "ssh-ed25519 AAAA pelsor"));
  const auto lines = split_lines(script);
  ASSERT_EQ(lines.size(), 6u) << script;
  EXPECT_EQ(lines[0], "$k='ssh-ed25519 AAAA pelsor'");
  EXPECT_TRUE(lines[3].starts_with(
      "if (-not (Select-String -Path $f -SimpleMatch $k -Quiet -ErrorAction SilentlyContinue)) { if (Test-Path $f) { "
      "$b=[IO.File]::ReadAllBytes($f); if ($b.Length -gt 0 -and $b[-1] -ne 10) { Add-Content -Path $f -Value '' "));
  EXPECT_TRUE(lines[3].ends_with("Add-Content -Path $f -Value $k -Encoding ascii }"));
  EXPECT_EQ(lines[5], "'pelsor-key-ok'");
}

}  // namespace
}  // namespace pelsor
