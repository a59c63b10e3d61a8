#include <gtest/gtest.h>

#include "store/hosts_file.h"
#include "support/run_program.h"
#include "support/temp_home.h"

namespace pelsor {
namespace {

TEST(PelsorCmd, SavesAHostAndReportsValidation) {
  test::TempHome home;
  auto saved = test::run_pelsor_cmd({"hosts.save", R"({"host":{"name":"a","host":"h","user":"u"}})"});
  EXPECT_EQ(saved.exit_code, 0);
  EXPECT_TRUE(saved.out.starts_with(R"({"data":{"hosts":[)")) << saved.out;
  EXPECT_TRUE(saved.out.ends_with("\"name\":\"a\",\"saved\":true},\"ok\":true}\n")) << saved.out;
  std::string text = test::read_text(home.data_dir() / "hosts.toml");
  EXPECT_TRUE(text.starts_with(kHostsHeader));
  EXPECT_NE(text.find("name = 'a'"), std::string::npos);

  auto invalid = test::run_pelsor_cmd({"hosts.save", R"({"host":{"name":"b","host":"h","user":"u","port":"x"}})"});
  EXPECT_EQ(invalid.exit_code, 0);
  EXPECT_EQ(invalid.out, "{\"data\":{\"errors\":{\"port\":\"포트는 1~65535 사이의 숫자여야 합니다.\"},\"saved\":false},\"ok\":true}\n");
}

TEST(PelsorCmd, FailureAndUsageExitCodes) {
  test::TempHome home;
  auto unknown = test::run_pelsor_cmd({"nope"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "{\"error\":\"알 수 없는 명령입니다: nope\",\"ok\":false}\n");
  EXPECT_EQ(test::run_pelsor_cmd({}).exit_code, 2);
  EXPECT_EQ(test::run_pelsor_cmd({"hosts.list", "{not json"}).exit_code, 2);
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
  EXPECT_EQ(list.out,
            R"({"data":{"rows":[{"code":3,"host":"","id":"j1","kind":"","label":"끝남","started":"","state":"fail"}]},"ok":true})"
            "\n");
  EXPECT_EQ(test::run_pelsor_cmd({"jobs.log", R"({"id":"j1"})"}).out, "{\"data\":{\"text\":\"done\"},\"ok\":true}\n");
  auto refused = test::run_pelsor_cmd({"jobs.log", R"({"id":"../j1"})"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "{\"error\":\"작업 번호가 올바르지 않습니다.\",\"ok\":false}\n");
}

}  // namespace
}  // namespace pelsor
