#include "ssh/ssh_args.h"

#include <gtest/gtest.h>

#include "ssh/ssh_commands.h"
#include "support/temp_home.h"

namespace pelsor {
namespace {

using Args = std::vector<std::string>;

HostEntry ssh_host(std::string user = "u", std::string host = "h") {
  HostEntry entry;
  entry.name = "target";
  entry.kind = "ssh";
  entry.user = std::move(user);
  entry.host = std::move(host);
  return entry;
}

HostEntry with_jump(HostEntry entry, HostEntry jump) {
  entry.resolved_jump = std::make_shared<const HostEntry>(std::move(jump));
  return entry;
}

TEST(SshBaseArgs, OptionsInOrder) {
  HostEntry full = ssh_host(" u ", " h ");
  full.port = " 2222 ";
  full.identity_file = " ~/.ssh/my key ";
  full.extra_keys.insert("host_key_alias", " alias ");
  struct Case {
    const char* name;
    HostEntry entry;
    bool accept_new;
    Args expected;
  } cases[] = {
      {"plain", ssh_host(), false, {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "u@h"}},
      {"accept new",
       ssh_host(),
       true,
       {"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10", "u@h"}},
      {"everything trimmed",
       full,
       true,
       {"-o", "BatchMode=yes", "-o", "HostKeyAlias=alias", "-o", "StrictHostKeyChecking=accept-new", "-o",
        "ConnectTimeout=10", "-p", "2222", "-i", "~/.ssh/my key", "u@h"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ssh_base_args(c.entry, c.accept_new), c.expected) << c.name;
}

TEST(SshRouteOptions, AliasOnlyFromNonBlankString) {
  HostEntry blank = ssh_host(), number = ssh_host();
  blank.extra_keys.insert("host_key_alias", "  ");
  number.extra_keys.insert("host_key_alias", 5);
  EXPECT_EQ(ssh_route_options(blank), Args{});
  EXPECT_EQ(ssh_route_options(number), Args{});
}

TEST(ProxyCommand, ExactTextForAClientWithoutShell) {
  HostEntry spaced = ssh_host("ju", "jh");
  spaced.identity_file = "C:\\Users\\A B\\.ssh\\id";
  spaced.port = "2200";
  spaced.accept_new_host_key = true;
  HostEntry plain_identity = ssh_host("ju", "jh");
  plain_identity.identity_file = "/keys/id";
  HostEntry nested = ssh_host("ju", "jh");
  nested.extra_keys.insert("host_key_alias", "ignored");
  nested = with_jump(nested, ssh_host("x", "y"));
  struct Case {
    const char* name;
    HostEntry jump;
    std::string expected;
  } cases[] = {
      {"defaults", ssh_host(), "ProxyCommand=ssh -o BatchMode=yes -o ConnectTimeout=10 -p 22 -W %h:%p u@h"},
      {"identity with space", spaced,
       "ProxyCommand=ssh -o BatchMode=yes -o ConnectTimeout=10 -o StrictHostKeyChecking=accept-new -i "
       "\"C:\\Users\\A B\\.ssh\\id\" -p 2200 -W %h:%p ju@jh"},
      {"identity without space", plain_identity,
       "ProxyCommand=ssh -o BatchMode=yes -o ConnectTimeout=10 -i /keys/id -p 22 -W %h:%p ju@jh"},
      {"one level only", nested, "ProxyCommand=ssh -o BatchMode=yes -o ConnectTimeout=10 -p 22 -W %h:%p ju@jh"},
  };
  for (const Case& c : cases)
    EXPECT_EQ("ProxyCommand=" + proxy_command(c.jump, ProxyQuoting::exact), c.expected) << c.name;
}

TEST(ProxyCommand, EveryPieceQuotedForTheShell) {
  auto jump = [](std::string user, std::string host, std::string identity, std::string port) {
    HostEntry entry = ssh_host(user, host);
    entry.identity_file = identity;
    entry.port = port;
    return entry;
  };
  struct Case {
    HostEntry jump;
    std::string expected;
  } cases[] = {
      {jump("u", "h", "", ""), "ssh -o BatchMode=yes -o ConnectTimeout=10 -p '22' -W %h:%p 'u@h'"},
      {jump("u", "h", "/k/a$(touch x)b", "22"),
       "ssh -o BatchMode=yes -o ConnectTimeout=10 -i '/k/a$(touch x)b' -p '22' -W %h:%p 'u@h'"},
      {jump("u;id", "h`id`", "C:\\A B\\id", "2200"),
       "ssh -o BatchMode=yes -o ConnectTimeout=10 -i 'C:\\A B\\id' -p '2200' -W %h:%p 'u;id@h`id`'"},
      {jump("o'neil", "h\"q", "/k/it's", "22"),
       "ssh -o BatchMode=yes -o ConnectTimeout=10 -i '/k/it'\\''s' -p '22' -W %h:%p 'o'\\''neil@h\"q'"},
      // ssh expands %-tokens before the shell runs the text: a '%' of the settings stays one.
      {jump("u", "h", "/k/100%h", "22"),
       "ssh -o BatchMode=yes -o ConnectTimeout=10 -i '/k/100%%h' -p '22' -W %h:%p 'u@h'"},
  };
  for (const Case& c : cases) EXPECT_EQ(proxy_command(c.jump, ProxyQuoting::shell), c.expected) << c.expected;
  // This system's client runs it through the shell.
  EXPECT_EQ(ssh_route_options(with_jump(ssh_host(), cases[1].jump)), (Args{"-o", "ProxyCommand=" + cases[1].expected}));
}

TEST(SshPasswordLoginArgs, NoKeyOnePasswordAttemptAndRouteOptions) {
  HostEntry entry = with_jump(ssh_host(), ssh_host("ju", "jh"));
  entry.port = "2222";
  entry.identity_file = "/not/used";
  EXPECT_EQ(
      ssh_password_login_args(entry),
      (Args{"-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password,keyboard-interactive", "-o",
            "NumberOfPasswordPrompts=1", "-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10", "-o",
            "ProxyCommand=ssh -o BatchMode=yes -o ConnectTimeout=10 -p '22' -W %h:%p 'ju@jh'", "-p", "2222", "u@h"}));
}

TEST(CheckSshTarget, OnlySshHostsNeedHostAndUser) {
  HostEntry local;
  local.kind = "local";
  EXPECT_FALSE(check_ssh_target(local));
  EXPECT_FALSE(check_ssh_target(ssh_host()));
  EXPECT_EQ(check_ssh_target(ssh_host("  ", "h")), "SSH 호스트 이름과 사용자를 먼저 적는다.");
  EXPECT_EQ(check_ssh_target(ssh_host("u", "")), "SSH 호스트 이름과 사용자를 먼저 적는다.");
}

TEST(IsPowershellHost, SshKindAndPowershellShell) {
  HostEntry ps = ssh_host(), local_ps;
  ps.shell = " powershell ";
  local_ps.kind = "local";
  local_ps.shell = "powershell";
  EXPECT_TRUE(is_powershell_host(ps));
  EXPECT_FALSE(is_powershell_host(local_ps));
  EXPECT_FALSE(is_powershell_host(ssh_host()));
}

TEST(Quoting, PosixAndPowershell) {
  EXPECT_EQ(posix_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(posix_quote(""), "''");
  EXPECT_EQ(powershell_quote("it's"), "it''s");
}

TEST(PowershellEncoded, Utf16leBase64WithoutByteOrderMark) {
  EXPECT_EQ(powershell_encoded("a"), "powershell -NoProfile -NonInteractive -EncodedCommand YQA=");
  EXPECT_EQ(powershell_encoded("'한'"), "powershell -NoProfile -NonInteractive -EncodedCommand JwBc1ScA");
}

TEST(KeyPath, UnderTheHomeFolder) {
  test::TempHome home;
  EXPECT_EQ(key_path(), home.path() / ".ssh" / "id_ed25519_pelsor");
  EXPECT_EQ(public_key_path(), home.path() / ".ssh" / "id_ed25519_pelsor.pub");
  EXPECT_EQ(keygen_args(), (Args{"-q", "-t", "ed25519", "-N", "", "-C", "pelsor", "-f", key_path().string()}));
}

TEST(ConnectionTestCall, LocalProgramOrVersionQueryThroughSsh) {
  HostEntry local;
  local.kind = "local";
  ProgramCall call = connection_test_call(local);
  EXPECT_EQ(call.program, "claude");
  EXPECT_EQ(call.args, Args{"--version"});

  HostEntry posix = ssh_host();
  posix.claude = " /opt/it's claude ";
  posix.accept_new_host_key = true;
  call = connection_test_call(posix);
  EXPECT_EQ(call.program, "ssh");
  Args expected = ssh_base_args(posix, true);
  expected.push_back("echo pelsor-ok && '/opt/it'\\''s claude' --version");
  EXPECT_EQ(call.args, expected);

  HostEntry ps = ssh_host();
  ps.shell = "powershell";
  ps.claude = "C:\\it's\\claude.exe";
  call = connection_test_call(ps);
  EXPECT_EQ(call.args.back(), powershell_encoded("'pelsor-ok'; & 'C:\\it''s\\claude.exe' --version"));
}

TEST(ElapsedText, MillisecondsBelowASecondElseSeconds) {
  struct Case {
    long long ms;
    const char* text;
  } cases[] = {{0, "0 ms"}, {842, "842 ms"}, {999, "999 ms"}, {1000, "1.0초"}, {1234, "1.2초"}, {61999, "62.0초"}};
  for (const Case& c : cases) EXPECT_EQ(elapsed_text(c.ms), c.text) << c.ms;
}

TEST(Startup, CommandLinesSkipBlankAndCommentLines) {
  EXPECT_EQ(startup_command_lines("  cd /srv/app \r\n\n# note\n  #also\ngit pull\n   \n"),
            (Args{"cd /srv/app", "git pull"}));
  EXPECT_TRUE(startup_command_lines("\n# only\n  \n").empty());
}

TEST(Startup, RemoteCommandPerShell) {
  const Args lines = {"cd /srv/app", "git pull"};
  EXPECT_EQ(startup_remote_command(ssh_host(), lines),
            "cd /srv/app &&\ngit pull && echo \"[접속 후 명령 완료] $(pwd)\"");
  HostEntry ps = ssh_host();
  ps.shell = "powershell";
  EXPECT_EQ(startup_remote_command(ps, lines),
            powershell_encoded("cd /srv/app\nif (-not $?) { exit 97 }\ngit pull\nif (-not $?) { exit 97 }\n"
                               "\"[접속 후 명령 완료] $((Get-Location).Path)\""));
}

}  // namespace
}  // namespace pelsor
