// Child processes on Windows: each argument reaches the child unchanged through the command line
// that the standard quoting rules build, and image names match their program as Windows matches
// file names. The child here is the PowerShell stand-in of tests/win32/standins/, which records its command
// line; the test splits it again as every Windows program does (CommandLineToArgvW).
#include <gtest/gtest.h>

#include "platform/process_list.h"
#include "platform/win32/win.h"
#include "proc/runner.h"
#include "win32/standin_log.h"

// After windows.h, which it builds on.
#include <shellapi.h>

namespace pelsor {
namespace {

std::vector<std::string> split_command_line(const std::string& line) {
  int count = 0;
  const platform::LocalMemory<wchar_t**> parts(::CommandLineToArgvW(platform::to_wide(line).c_str(), &count));
  std::vector<std::string> out;
  for (int i = 0; parts.valid() && i < count; ++i) out.push_back(platform::from_wide(parts.get()[i]));
  return out;
}

TEST(ChildProcess, EveryArgumentArrivesUnchanged) {
  test::StandinLog standins;
  const std::vector<std::string> args{
      "plain",
      "two words",
      "",
      "say \"hi\"",
      "trailing\\",
      "C:\\Program Files\\",
      "\\\\server\\share",
      "tab\there",
      "한글 인자",
      "\\\"",
      "a\\\\\"b",
      "-o",
      "ProxyCommand=ssh -W %h:%p jump",
  };
  ProcessOutcome outcome = run_capture("powershell.exe", args);
  ASSERT_FALSE(outcome.start_error) << *outcome.start_error;
  EXPECT_EQ(outcome.exit_code, 0);
  ASSERT_EQ(standins.lines().size(), 1u);
  std::vector<std::string> expected{"powershell.exe"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(split_command_line(standins.lines()[0]), expected) << standins.lines()[0];
}

TEST(ChildProcess, ReportsTheExitCodeAndWhatTheChildWrote) {
  // The taskkill stand-in ends with 128 and Windows' message for a process that is not there.
  ProcessOutcome outcome = run_capture("taskkill", {"/PID", "4294967295", "/T", "/F"});
  ASSERT_FALSE(outcome.start_error) << *outcome.start_error;
  EXPECT_EQ(outcome.exit_code, 128);
  EXPECT_EQ(outcome.stdout_text, "");
  EXPECT_EQ(outcome.stderr_text, "ERROR: The process \"4294967295\" not found.\r\n");
}

TEST(ChildProcess, AProgramThatDoesNotExistIsAStartError) {
  ProcessOutcome outcome = run_capture("pelsor-no-such-program", {});
  ASSERT_TRUE(outcome.start_error);
  EXPECT_FALSE(outcome.exit_code);
  EXPECT_TRUE(outcome_detail(outcome).starts_with("실행하지 못했다: ")) << outcome_detail(outcome);
}

TEST(ProcessImage, MatchesTheProgramWithItsExtensionIgnoringCase) {
  struct Case {
    std::string image;
    bool matches;
  };
  for (const Case& c : {Case{"ssh.exe", true}, Case{"SSH.EXE", true}, Case{"Ssh.Exe", true}, Case{"ssh", false},
                        Case{"sshd.exe", false}, Case{"ssh.exe.bak", false}, Case{"xssh.exe", false}})
    EXPECT_EQ(platform::image_is_program(c.image, "ssh"), c.matches) << c.image;
}

}  // namespace
}  // namespace pelsor
