#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "store/hosts_file.h"
#include "support/build_paths.h"
#include "support/env_override.h"
#include "support/run_program.h"
#include "support/temp_home.h"

namespace pelsor {
namespace {

TEST(PelsorCmd, SavesAHostAndReportsValidation) {
  test::TempHome home;
  auto saved = test::run_pelsor_cmd({"hosts.save", R"({"host":{"name":"a","host":"h","user":"u"}})"});
  EXPECT_EQ(saved.exit_code, 0);
  EXPECT_TRUE(saved.out.starts_with(R"({"data":{"hosts":[)")) << saved;
  EXPECT_TRUE(saved.out.ends_with("\"name\":\"a\",\"saved\":true},\"ok\":true}\n")) << saved;
  std::string text = test::read_text(home.data_dir() / "hosts.toml");
  EXPECT_TRUE(text.starts_with(kHostsHeader));
  EXPECT_NE(text.find("name = 'a'"), std::string::npos);

  auto invalid = test::run_pelsor_cmd({"hosts.save", R"({"host":{"name":"b","host":"h","user":"u","port":"x"}})"});
  EXPECT_EQ(invalid.exit_code, 3) << "the data reports that nothing was saved";
  EXPECT_EQ(
      invalid.out,
      "{\"data\":{\"errors\":{\"port\":\"포트는 1~65535 사이의 숫자여야 합니다.\"},\"saved\":false},\"ok\":true}\n");
}

TEST(PelsorCmd, FailureAndUsageExitCodes) {
  test::TempHome home;
  auto unknown = test::run_pelsor_cmd({"nope"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "{\"error\":\"알 수 없는 명령입니다: nope\",\"ok\":false}\n");
  EXPECT_EQ(test::run_pelsor_cmd({}).exit_code, 2);
  EXPECT_EQ(test::run_pelsor_cmd({"hosts.list", "{not json"}).exit_code, 2);
}

// Without a manager pelsor-cmd answers as a running manager does: the dialogs need the window, and
// a name that only looks like theirs is an unknown command.
TEST(PelsorCmd, OnItsOwnAnswersTheWindowsCommandsAsTheManagerDoes) {
  test::TempHome home;
  struct Case {
    const char* cmd;
    const char* out;
  };
  const Case cases[] = {
      {"pick.folder", "{\"error\":\"창에서만 쓸 수 있는 명령입니다: pick.folder\",\"ok\":false}\n"},
      {"pick.files", "{\"error\":\"알 수 없는 명령입니다: pick.files\",\"ok\":false}\n"},
  };
  for (const Case& c : cases) {
    auto result = test::run_pelsor_cmd({c.cmd});
    EXPECT_EQ(result.exit_code, 1) << result;
    EXPECT_EQ(result.out, c.out) << result;
  }
}

TEST(PelsorCmd, DataThatReportsAFailureExitsWithThree) {
  test::TempHome home;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  const Case cases[] = {
      {{"security.set", R"({"list":["rm -rf", "(unclosed"]})"}, 3},
      {{"security.set", R"({"list":["rm -rf"]})"}, 0},
      // An SSH host without a user fails its test before any ssh runs.
      {{"host.test", R"({"host":{"name":"x","kind":"ssh","host":"h"}})"}, 3},
      {{"host.trust_key", R"({"host":{"name":"x","kind":"local"}})"}, 3},
      {{"host.test", R"({"name":"not saved"})"}, 1},
  };
  for (const Case& c : cases) {
    auto result = test::run_pelsor_cmd(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0] << " " << c.args[1] << ": " << result;
  }
}

TEST(PelsorCmd, HelpAndVersionTouchNoDataFolder) {
  test::TempHome home;
  auto help = test::run_pelsor_cmd({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // Every command of the table is listed, with its arguments where it takes some.
  for (const char* line : {"  hosts.list\n", "  behavior.set '{\"stealth\": bool", "  isolation.close_all\n",
                           "  3  the command ran but its data reports a failure"})
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  EXPECT_EQ(help.out.find("pick."), std::string::npos) << "the file dialogs belong to the window";

  auto one = test::run_pelsor_cmd({"help", "claude.set"});
  EXPECT_EQ(one.exit_code, 0);
  EXPECT_TRUE(one.out.starts_with("usage: pelsor-cmd claude.set '{\"name\": text")) << one;
  EXPECT_EQ(test::run_pelsor_cmd({"help", "nope"}).exit_code, 2);
  EXPECT_EQ(test::run_pelsor_cmd({"--version"}).out, "pelsor-cmd " PELSOR_VERSION "\n");
  EXPECT_EQ(test::run_pelsor_cmd({"--bogus"}).exit_code, 2);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir()));
}

TEST(PelsorCmd, PrettyPrintsTheSameReplyIndented) {
  test::TempHome home;
  auto compact = test::run_pelsor_cmd({"app.status"});
  auto pretty = test::run_pelsor_cmd({"--pretty", "app.status"});
  EXPECT_EQ(pretty.exit_code, 0);
  EXPECT_EQ(pretty.out, "{\n  \"data\": {\n    \"hosts\": 1,\n    \"running\": false\n  },\n  \"ok\": true\n}\n");
  EXPECT_EQ(nlohmann::json::parse(pretty.out), nlohmann::json::parse(compact.out));
}

TEST(PelsorCmd, ReadsTheRunHistory) {
  test::TempHome home;
  test::write_text(home.data_dir() / "logs" / "2026-11-17.jsonl",
                   "{\"ts\":\"bad\",\"text\":\"rm x\"}\n{\"ts\":\"bad\",\"text\":\"ls\"}\n");
  test::write_text(home.data_dir() / "jobs" / "j1.json", "{\"finished\":true,\"exit_code\":3}");
  test::write_text(home.data_dir() / "jobs" / "j1.log", "done\n");
  auto day = test::run_pelsor_cmd({"logs.day", R"({"date":"2026-11-17","query":"RM"})"});
  EXPECT_EQ(day.out,
            R"({"data":{"exists":true,"rows":[{"cmd":"rm x","code":null,"denied":false,"dur":null,"host":"","t":"bad",)"
            R"("tool":""}],"total":1,"truncated":false},"ok":true})"
            "\n");
  auto list = test::run_pelsor_cmd({"jobs.list"});
  EXPECT_EQ(
      list.out,
      R"({"data":{"rows":[{"code":3,"host":"","id":"j1","kind":"","label":"끝남","started":"","state":"fail"}]},"ok":true})"
      "\n");
  EXPECT_EQ(test::run_pelsor_cmd({"jobs.log", R"({"id":"j1"})"}).out, "{\"data\":{\"text\":\"done\"},\"ok\":true}\n");
  auto refused = test::run_pelsor_cmd({"jobs.log", R"({"id":"../j1"})"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "{\"error\":\"작업 번호가 올바르지 않습니다.\",\"ok\":false}\n");
}

TEST(PelsorCmdRace, EightProcessesSavingAtOnceLoseNoHost) {
  test::TempHome home;
  test::TempRuntime runtime;  // no manager runs: every process writes the file itself
  constexpr int kRounds = 25;
  constexpr int kProcesses = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<platform::ChildProcess>> savers;
    for (int i = 0; i < kProcesses; ++i) {
      platform::SpawnRequest request;
      request.program = test::cmd_path();
      request.args = {"hosts.save", R"({"host":{"kind":"local","name":"h)" + std::to_string(round) + "-" +
                                        std::to_string(i) + R"("}})"};
      auto saver = platform::spawn_process(request);
      ASSERT_TRUE(saver) << saver.error().text;
      savers.push_back(std::move(*saver));
    }
    for (auto& saver : savers) {
      auto output = saver->read_all();
      ASSERT_TRUE(output);
      EXPECT_EQ(saver->wait(), 0) << output->stdout_bytes << output->stderr_bytes;
      EXPECT_NE(output->stdout_bytes.find("\"saved\":true"), std::string::npos) << output->stdout_bytes;
    }
  }
  auto document = parse_hosts_text(test::read_text(home.data_dir() / "hosts.toml"));
  ASSERT_TRUE(document) << document.error();
  std::set<std::string> names;
  for (const HostEntry& host : document->hosts) names.insert(host.name);
  int lost = 0;
  for (int round = 0; round < kRounds; ++round)
    for (int i = 0; i < kProcesses; ++i)
      lost += names.count("h" + std::to_string(round) + "-" + std::to_string(i)) ? 0 : 1;
  EXPECT_EQ(lost, 0) << "hosts were lost between processes";
}

}  // namespace
}  // namespace pelsor
