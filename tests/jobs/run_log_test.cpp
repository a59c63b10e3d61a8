#include "jobs/run_log.h"

#include <gtest/gtest.h>

#include "platform/local_time.h"
#include "support/app_fixture.h"
#include "support/fixed_zone.h"
#include "util/time.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

class RunLog : public test::AppFixture {
 protected:
  void write_day(const std::string& date, const std::string& text) {
    test::write_text(home_.data_dir() / "logs" / (date + ".jsonl"), text);
  }
  json day(const std::string& args) { return ok("logs.day", args); }
  // The `cmd` of every row.
  static std::vector<std::string> commands(const json& data) {
    std::vector<std::string> out;
    for (const json& row : data["rows"]) out.push_back(row["cmd"]);
    return out;
  }
  test::FixedZone zone_{"UTC0"};
};

TEST_F(RunLog, RowsNewestFirstWithMembersReadLeniently) {
  write_day(
      "2026-11-17",
      R"({"ts":"2026-11-17T18:27:04+09:00","tool":"run_command","host":"web","exit_code":0,"duration_ms":1520,"text":"ls","denied":false,"extra":1})"
      "\n\n   \r\n"
      R"({"ts":"yesterday","exit_code":1.5,"duration_ms":18446744073709551615,"denied":true,"text":5})"
      "\r\n"
      "[1]\n"
      R"({"ts":"2026-11-17T10:00:00.5-05:00","exit_code":-3,"text":"last"})"
      "\n"
      R"({"ts":"2026-11-17T10:00:01Z","text":"cut sh)");
  json data = day(R"({"date":"2026-11-17"})");
  EXPECT_EQ(data["exists"], true);
  EXPECT_EQ(data["total"], 4);
  EXPECT_EQ(data["truncated"], false);
  const json expected = json::parse(R"([
    {"t":"15:00:00","tool":"","host":"","code":-3,"dur":null,"cmd":"last","denied":false},
    {"t":"","tool":"","host":"","code":null,"dur":null,"cmd":"","denied":false},
    {"t":"yesterday","tool":"","host":"","code":null,"dur":null,"cmd":"","denied":true},
    {"t":"09:27:04","tool":"run_command","host":"web","code":0,"dur":1520,"cmd":"ls","denied":false}
  ])");
  EXPECT_EQ(data["rows"], expected);
}

TEST_F(RunLog, TotalCountsOnlyLinesThatBecomeRows) {
  // Each line below passes for JSON at a glance, but the parser refuses it.
  const char* refused[] = {
      R"({"text":"big","n":1e400})",
      R"({"text":"half","s":"\ud800"})",
      R"({"text":"neg","n":-1e999})",
  };
  std::string text = R"({"text":"kept"})"
                     "\n";
  for (const char* line : refused) text += std::string(line) + "\n";
  write_day("2026-11-17", text);
  json data = day(R"({"date":"2026-11-17"})");
  EXPECT_EQ(commands(data), std::vector<std::string>{"kept"});
  EXPECT_EQ(data["total"], 1);
}

TEST_F(RunLog, TheRowListStopsAt500ButTotalCountsEveryMatch) {
  for (int lines : {500, 501}) {
    std::string text;
    for (int i = 1; i <= lines; ++i)
      text += R"({"text":"rm )" + std::to_string(i) + "\"}\n" + R"({"text":"ls"})" + "\n";
    write_day("2026-11-17", text);
    json data = day(R"({"date":"2026-11-17","query":"RM"})");
    EXPECT_EQ(data["total"], lines);
    EXPECT_EQ(data["truncated"], lines > 500);
    ASSERT_EQ(data["rows"].size(), 500u);
    EXPECT_EQ(data["rows"][0]["cmd"], "rm " + std::to_string(lines));
    EXPECT_EQ(data["rows"][499]["cmd"], "rm " + std::to_string(lines - 499));
  }
}

TEST_F(RunLog, QueryMatchesTheRawLineIgnoringCase) {
  write_day("2026-11-17", R"({"text":"RM -rf /tmp/x"})"
                          "\n"
                          R"({"text":"Σοφία ΟΔΟΣ"})"
                          "\n"
                          R"({"text":"dir C:\\Users\\kim"})"
                          "\n"
                          R"({"text":"ÉCOLE"})"
                          "\n");
  struct Case {
    const char* query;
    std::vector<std::string> found;
  } cases[] = {
      {"rm", {"RM -rf /tmp/x"}},
      {"  ", {"ÉCOLE", "dir C:\\Users\\kim", "Σοφία ΟΔΟΣ", "RM -rf /tmp/x"}},
      {"σοφία οδος", {"Σοφία ΟΔΟΣ"}},  // final sigma on both sides
      {"école", {"ÉCOLE"}},
      {"\"TEXT\"", {"ÉCOLE", "dir C:\\Users\\kim", "Σοφία ΟΔΟΣ", "RM -rf /tmp/x"}},  // member names too
      {"c:\\users", {}},  // the stored text has doubled backslashes
      {"c:\\\\users", {"dir C:\\Users\\kim"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    json args{{"date", "2026-11-17"}, {"query", c.query}};
    EXPECT_EQ(commands(day(args.dump())), c.found) << c.query;
  }
}

// A day of nearly two megabytes, read in blocks: a long line whose three-byte characters straddle
// the first boundary of blocks of any power-of-two size up to a megabyte (they start at an offset
// divisible by three, and no power of two is), lines of every length with and without CR, and
// the two characters outside ASCII whose lower-casing holds an ASCII letter, which a search
// through whole blocks must not miss.
TEST_F(RunLog, SearchThroughALargeDayMatchesTheLineByLineRule) {
  std::string text = R"({"text":")";
  for (int i = 0; i < 400'000; ++i) text += "한";
  text += "\"}\n";
  int with_rm = 0;
  for (int i = 0; i < 3000; ++i) {
    const bool rm = i % 7 == 0;
    with_rm += rm;
    text += R"({"text":")" + std::to_string(i) + " " + std::string(i % 300, 'x') + (rm ? "Rm" : "") + "\"}" +
            (i % 2 ? "\r\n" : "\n");
  }
  text += "{\"text\":\"\xC4\xB0\"}\n{\"text\":\"\xE2\x84\xAA\"}\n";
  write_day("2026-11-17", text);
  struct Case {
    const char* query;
    int total;
    const char* newest;
  } cases[] = {
      {"rm", with_rm, "2996 "},   {"한한", 1, nullptr},
      {"i", 1, "\xC4\xB0"},      // U+0130 lowers to "i" and a combining dot
      {"k", 1, "\xE2\x84\xAA"},  // the Kelvin sign lowers to "k"
      {"\"}\n{\"", 0, nullptr},  // runs over a line feed: no line holds it
      {"", 3003, "\xE2\x84\xAA"},
  };
  for (const auto& c : cases) {
    const json data = day(json{{"date", "2026-11-17"}, {"query", c.query}}.dump());
    EXPECT_EQ(data["exists"], true) << c.query;
    EXPECT_EQ(data["total"], c.total) << c.query;
    if (c.newest) {
      ASSERT_FALSE(data["rows"].empty()) << c.query;
      EXPECT_TRUE(data["rows"][0]["cmd"].get<std::string>().starts_with(c.newest)) << c.query;
    }
  }
  // One byte that is not UTF-8 past the first blocks still makes the whole day unreadable.
  write_day("2026-11-18", text + "{\"text\":\"\xFF\"}\n");
  EXPECT_EQ(day(R"({"date":"2026-11-18"})")["exists"], false);
}

TEST_F(RunLog, UnreadableDayIsReportedAsMissing) {
  const json missing = json::parse(R"({"exists":false,"rows":[],"total":0,"truncated":false})");
  EXPECT_EQ(day(R"({"date":"2026-11-18"})"), missing);
  write_day("2026-11-19", "{\"text\":\"ok\"}\n{\"text\":\"\xFF\"}\n");
  EXPECT_EQ(day(R"({"date":"2026-11-19"})"), missing);
  fs::create_directories(home_.data_dir() / "logs" / "2026-11-20.jsonl");
  EXPECT_EQ(day(R"({"date":"2026-11-20"})"), missing);
}

TEST_F(RunLog, ADateThatIsNotRealMeansToday) {
  write_day(date_text(platform::local_today()), "{\"text\":\"today\"}\n");
  write_day("2026-02-28", "{\"text\":\"february\"}\n");
  for (const char* args : {"null", R"({})", R"({"date":"2026-02-30"})", R"({"date":17})", R"({"date":"../../hosts"})"})
    EXPECT_EQ(commands(day(args)), std::vector<std::string>{"today"}) << args;
  EXPECT_EQ(commands(day(R"({"date":"2026-2-28"})")), std::vector<std::string>{"february"});
}

}  // namespace
}  // namespace pelsor
