#include "proc/runner.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/process.h"
#include "support/env_override.h"
#include "util/text.h"

namespace pelsor {
namespace {

ProcessOutcome sh(const std::string& script, const ExtraEnv& env = {}) {
  return run_capture("sh", {"-c", script}, env);
}

TEST(RunCapture, MissingProgramGivesStartError) {
  for (const std::string program : {"pelsor-no-such-program", "/nonexistent/pelsor-program"}) {
    ProcessOutcome outcome = run_capture(program, {"--version"});
    ASSERT_TRUE(outcome.start_error) << program;
    EXPECT_EQ(*outcome.start_error, "No such file or directory (os error 2)");
    EXPECT_FALSE(outcome.exit_code);
    EXPECT_EQ(outcome.stdout_text, "");
    EXPECT_EQ(outcome.stderr_text, "");
    EXPECT_EQ(outcome_detail(outcome), "실행하지 못했다: No such file or directory (os error 2)");
  }
}

TEST(RunCapture, FileThatCannotBeExecutedGivesStartError) {
  ProcessOutcome outcome = run_capture("/etc/passwd", {});
  ASSERT_TRUE(outcome.start_error);
  EXPECT_EQ(*outcome.start_error, "Permission denied (os error 13)");
}

TEST(RunCapture, PassesEveryArgumentUnchanged) {
  const std::vector<std::string> args = {"%s|", "a b", "it's", "\"q\"", "$HOME", "", "*;`x`"};
  ProcessOutcome outcome = run_capture("printf", args);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.stdout_text, "a b|it's|\"q\"|$HOME||*;`x`|");
}

TEST(RunCapture, ExitCodesAndSignals) {
  EXPECT_EQ(sh("exit 0").exit_code, 0);
  EXPECT_EQ(sh("exit 3").exit_code, 3);
  EXPECT_EQ(sh("exit 255").exit_code, 255);
  EXPECT_EQ(sh("kill -9 $$").exit_code, 128 + 9);
}

TEST(RunCapture, StandardInputIsAtEndOfFileAtOnce) {
  ProcessOutcome outcome = sh("if read line; then echo got; else echo eof; fi; cat; echo done");
  EXPECT_EQ(outcome.stdout_text, "eof\ndone\n");
}

TEST(RunCapture, ChildRunsInItsOwnSessionWithoutTerminal) {
  // Field 6 of /proc/self/stat is the session id: a session leader's equals its own pid.
  ProcessOutcome outcome = run_capture("cat", {"/proc/self/stat"});
  std::vector<std::string> fields;
  std::string text = outcome.stdout_text.substr(outcome.stdout_text.rfind(')') + 2);
  for (size_t start = 0, space; (space = text.find(' ', start)) != std::string::npos; start = space + 1)
    fields.push_back(text.substr(start, space - start));
  ASSERT_GT(fields.size(), 5u);
  EXPECT_EQ(fields[3], outcome.stdout_text.substr(0, outcome.stdout_text.find(' ')));  // session == pid
  EXPECT_EQ(fields[4], "0");                                                           // no terminal
}

TEST(RunCapture, AddsAndReplacesEnvironmentVariables) {
  test::EnvOverride env;
  env.set("PELSOR_TEST_REPLACED", "old");
  ProcessOutcome outcome =
      sh("echo \"$PELSOR_TEST_ADDED/$PELSOR_TEST_REPLACED\"; env | grep -c '^PELSOR_TEST_REPLACED='",
         {{"PELSOR_TEST_ADDED", "a b"}, {"PELSOR_TEST_REPLACED", "new"}});
  EXPECT_EQ(outcome.stdout_text, "a b/new\n1\n");
}

TEST(RunCapture, MegabytesOnBothPipesDoNotHang) {
  // Both outputs are written at the same time: a reader that finished one pipe before touching the
  // other would wait forever on a child blocked on the full second pipe.
  ProcessOutcome outcome =
      sh("(head -c 3000000 /dev/zero | tr '\\0' e >&2) & head -c 4000000 /dev/zero | tr '\\0' o; wait");
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.stdout_text, std::string(4000000, 'o'));
  EXPECT_EQ(outcome.stderr_text, std::string(3000000, 'e'));
}

TEST(RunCapture, DecodesEachOutputOnItsOwn) {
  // stdout: 한글 in code page 949; stderr: the same in UTF-8.
  ProcessOutcome outcome = sh("printf '\\307\\321\\261\\333'; printf '\\355\\225\\234\\352\\270\\200' >&2");
  EXPECT_EQ(outcome.stdout_text, "한글");
  EXPECT_EQ(outcome.stderr_text, "한글");
}

// A child that would hold its caller is ended by the limits it was given, and the outcome says
// which one ended it; one within its limits runs to its end as before.
TEST(RunCapture, LimitsEndAChildThatWouldHoldItsCaller) {
  struct Case {
    const char* what;
    const char* script;
    RunLimits limits;
    bool timed_out, over_limit;
    int code;
  };
  const Case cases[] = {
      {"silent for a minute", "sleep 60", {.deadline = std::chrono::milliseconds(300)}, true, false, 128 + 9},
      // Its output keeps coming: the reader is past the limit long before any deadline.
      {"talks on and on",
       "yes",
       {.deadline = std::chrono::seconds(60), .output_limit = 64 * 1024},
       false,
       true,
       128 + 9},
      {"within both", "echo done", {.deadline = std::chrono::seconds(60), .output_limit = 64 * 1024}, false, false, 0},
  };
  for (const auto& c : cases) {
    ProcessOutcome outcome = run_capture("sh", {"-c", c.script}, {}, c.limits);
    EXPECT_FALSE(outcome.start_error) << c.what;
    EXPECT_EQ(outcome.timed_out, c.timed_out) << c.what << "\n" << outcome_detail(outcome);
    EXPECT_EQ(outcome.over_limit, c.over_limit) << c.what << "\n" << outcome_detail(outcome);
    EXPECT_EQ(outcome.exit_code, c.code) << c.what << "\n" << outcome_detail(outcome);
  }
}

TEST(OutcomeDetail, ExitCodeWithoutOutputIsTwoLines) {
  EXPECT_EQ(outcome_detail(sh("exit 255")), "종료 코드: 255\n결과: 실패\n");
  EXPECT_EQ(outcome_detail(sh("printf 'ok\\r\\n'")), "종료 코드: 0\n결과: 성공\nok\n");
}

TEST(OutcomeDetail, KeepsLastTwentyOutputAndTenErrorLines) {
  ProcessOutcome outcome =
      sh("for i in $(seq 1 25); do echo out$i; done; for i in $(seq 1 12); do echo err$i >&2; done");
  std::string expected = "종료 코드: 0\n결과: 성공\n";
  for (int i = 6; i <= 25; ++i) expected += "out" + std::to_string(i) + "\n";
  for (int i = 3; i <= 12; ++i) expected += "[오류] err" + std::to_string(i) + "\n";
  EXPECT_EQ(outcome_detail(outcome), expected);
}

TEST(LastLines, SplitsLikeSplitLinesAndCountsBlankLines) {
  EXPECT_EQ(last_lines("a\r\nb\n\nc\n", 3), (std::vector<std::string_view>{"b", "", "c"}));
  EXPECT_EQ(last_lines("a\nb", 5), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_TRUE(last_lines("", 3).empty());
}

TEST(LastNonblankLine, TrimsAndSkipsBlankLines) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"a\n  b  \n\n   \n", "b"},
      {"", ""},
      {"\n \t\n\u3000\n", ""},
      {"x\r\ny\r\n", "y"},
  };
  for (const Case& c : cases) EXPECT_EQ(last_nonblank_line(c.text), c.expected) << c.text;
}

platform::SpawnRequest sleeper(bool kill_with_parent) {
  platform::SpawnRequest request;
  request.program = "sleep";
  request.args = {"1000"};
  request.kill_with_parent = kill_with_parent;
  return request;
}

TEST(ChildProcess, KillFromAnotherThreadEndsAWaitingChild) {
  auto child = platform::spawn_process(sleeper(false));
  ASSERT_TRUE(child) << child.error().text;
  std::thread killer([&] { EXPECT_TRUE((*child)->kill()); });
  auto status = (*child)->wait();
  killer.join();
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(*status, 128 + 9);
  EXPECT_EQ((*child)->wait(), status);  // a second wait gives the same status
  EXPECT_TRUE((*child)->kill());        // and killing an ended child hits nothing
}

TEST(ChildProcess, KillWithParentEndsTheChildWithItsStartingThread) {
  std::unique_ptr<platform::ChildProcess> child;
  std::thread starter([&] {
    auto started = platform::spawn_process(sleeper(true));
    ASSERT_TRUE(started) << started.error().text;
    child = std::move(*started);
  });
  starter.join();
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 128 + 9);
}

TEST(ChildProcess, ReadsOnlyTheCapturedOutput) {
  platform::SpawnRequest request;
  request.program = "sh";
  request.args = {"-c", "echo out; echo err >&2"};
  request.capture_stdout = false;
  auto child = platform::spawn_process(request);
  ASSERT_TRUE(child);
  auto output = (*child)->read_all();
  ASSERT_TRUE(output);
  EXPECT_EQ(output->stdout_bytes, "");
  EXPECT_EQ(output->stderr_bytes, "err\n");
  EXPECT_EQ((*child)->wait(), 0);
}

}  // namespace
}  // namespace pelsor
