#include "keyinstall/password_prompt.h"

#include <gtest/gtest.h>

#include "proc/runner.h"
#include "support/build_paths.h"
#include "support/env_override.h"
#include "support/temp_home.h"

namespace pelsor {
namespace {

TEST(PasswordPromptAnswer, DeclinesHostKeyQuestionsElseGivesTheSecret) {
  const std::optional<std::string> secret = "pa ss'word";
  struct Case {
    const char* prompt;
    std::optional<std::string> secret;
    const char* answer;
  } cases[] = {
      {"u@h's password: ", secret, "pa ss'word\n"},
      {"", secret, "pa ss'word\n"},
      {"Are you sure you want to continue connecting (YES/NO/[fingerprint])?", secret, "no\n"},
      {"The ED25519 key FINGERPRINT is SHA256:abc.", secret, "no\n"},
      {"Password:", std::nullopt, ""},
      {"Password:", std::string("\xFF\xFE"), ""},
      {"Password:", std::string(""), "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(password_prompt_answer(c.prompt, c.secret), c.answer) << c.prompt;
}

class PasswordPromptModeTest : public ::testing::Test {
 protected:
  ProcessOutcome run_cmd(const std::vector<std::string>& args, const ExtraEnv& env) {
    return run_capture(test::cmd_path(), args, env);
  }
  bool data_folder_touched() const { return std::filesystem::exists(home_.data_dir()); }

  test::TempHome home_;
};

TEST_F(PasswordPromptModeTest, AnswersThePromptAndTouchesNothing) {
  ProcessOutcome outcome =
      run_cmd({"Password:"}, {{"PELSOR_ASKPASS", "anything"}, {"PELSOR_ASKPASS_SECRET", "s3cret"}});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.stdout_text, "s3cret\n");
  EXPECT_EQ(outcome.stderr_text, "");
  EXPECT_FALSE(data_folder_touched());
}

TEST_F(PasswordPromptModeTest, WithoutArgumentThePromptIsEmpty) {
  ProcessOutcome outcome = run_cmd({}, {{"PELSOR_ASKPASS", ""}, {"PELSOR_ASKPASS_SECRET", "s3cret"}});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.stdout_text, "s3cret\n");
}

TEST_F(PasswordPromptModeTest, WithoutSecretPrintsNothing) {
  test::EnvOverride env;
  env.unset("PELSOR_ASKPASS_SECRET");
  ProcessOutcome outcome = run_cmd({"Password:"}, {{"PELSOR_ASKPASS", "1"}});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.stdout_text, "");
  EXPECT_FALSE(data_folder_touched());
}

TEST_F(PasswordPromptModeTest, WithoutTheMarkerTheProgramStartsNormally) {
  test::EnvOverride env;
  env.unset("PELSOR_ASKPASS");
  ProcessOutcome outcome = run_cmd({"Password:"}, {{"PELSOR_ASKPASS_SECRET", "s3cret"}});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.stdout_text, "{\"error\":\"알 수 없는 명령입니다: Password:\",\"ok\":false}\n");
  EXPECT_TRUE(data_folder_touched());
}

}  // namespace
}  // namespace pelsor
