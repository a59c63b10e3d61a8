#include "jobs/job_files.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "support/fixed_zone.h"
#include "support/wine.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

class JobFiles : public test::AppFixture {
 protected:
  fs::path jobs() const { return home_.data_dir() / "jobs"; }
  void write_job(const std::string& file, const std::string& text) { test::write_text(jobs() / file, text); }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    const json data = ok("jobs.list");
    for (const json& row : data["rows"]) out.push_back(row["id"]);
    return out;
  }
  test::FixedZone zone_{"KST-9"};
};

TEST_F(JobFiles, ListsOnlyReadableJsonRecords) {
  EXPECT_EQ(ok("jobs.list"), json::parse(R"({"rows":[]})"));  // no job folder yet
  write_job("a.json", "{}");
  write_job("a.log", "output");
  write_job("b.JSON", "{}");
  write_job(".json", "{}");
  write_job("broken.json", "{\"host\":");
  write_job("latin1.json", "{\"host\":\"caf\xE9\"}");
  // A name that is not UTF-8 exists only where names are bytes; Windows names are UTF-16.
#ifndef _WIN32
  write_job("\xFF.json", "{}");
#endif
  write_job("list.json", "[1, 2]");  // any JSON value: its members are simply absent
  fs::create_directories(jobs() / "folder.json");
  auto listed = ids();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"a", "list"}));
}

TEST_F(JobFiles, StatesLabelsAndLocalStartTimes) {
  write_job("1.json", R"({"started_at":"2026-11-17T09:00:00Z","interrupted":true,"finished":true,"exit_code":0})");
  write_job("2.json",
            R"({"started_at":"2026-11-17T08:00:00Z","finished":true,"exit_code":0,"host":"web","kind":"shell"})");
  write_job("3.json", R"({"started_at":"2026-11-17T07:00:00Z","finished":true,"exit_code":2})");
  write_job("4.json", R"({"started_at":"2026-11-17T06:00:00Z","finished":true,"exit_code":"2"})");
  write_job("5.json", R"({"started_at":"2026-11-17T05:00:00Z","finished":"yes","exit_code":2})");
  write_job("6.json", R"({"started_at":"not a time"})");
  const json expected = json::parse(R"([
    {"id":"6","host":"","kind":"","started":"not a time","state":"run","label":"진행","code":null},
    {"id":"1","host":"","kind":"","started":"11-17 18:00:00","state":"stop","label":"중단","code":0},
    {"id":"2","host":"web","kind":"shell","started":"11-17 17:00:00","state":"ok","label":"끝남","code":0},
    {"id":"3","host":"","kind":"","started":"11-17 16:00:00","state":"fail","label":"끝남","code":2},
    {"id":"4","host":"","kind":"","started":"11-17 15:00:00","state":"ok","label":"끝남","code":null},
    {"id":"5","host":"","kind":"","started":"11-17 14:00:00","state":"run","label":"진행","code":2}
  ])");
  EXPECT_EQ(ok("jobs.list")["rows"], expected);
}

TEST_F(JobFiles, NewestFirstByTheStoredText) {
  write_job("nine.json", R"({"started_at":"2026-11-17T09:00:00+09:00"})");
  write_job("none.json", R"({})");
  write_job("ten.json", R"({"started_at":"2026-11-17T10:00:00+09:00"})");
  write_job("eleven.json", R"({"started_at":"2026-11-17T11:00:00+09:00"})");
  EXPECT_EQ(ids(), (std::vector<std::string>{"eleven", "ten", "nine", "none"}));
}

TEST_F(JobFiles, LogIdsThatCouldNameAnotherFileAreRefused) {
  test::write_text(home_.data_dir() / "secret.log", "secret");
  // What a NUL would cut the path down to.
  write_job("a", "not the log");
  for (const char* id : {"", ".", "..", "../secret", "..\\secret", "c:secret", "a\\b"}) {
    EXPECT_EQ(run("jobs.log", json{{"id", id}}.dump()),
              CommandResult(std::unexpected("작업 번호가 올바르지 않습니다.")))
        << id;
  }
  EXPECT_EQ(run("jobs.log", R"({"id":"a\u0000.log"})"),
            CommandResult(std::unexpected("작업 번호가 올바르지 않습니다.")));
  EXPECT_EQ(run("jobs.log", R"({"id":7})"), CommandResult(std::unexpected("작업 번호가 올바르지 않습니다.")));
  EXPECT_EQ(ok("jobs.log", R"({"id":"missing"})"), (json{{"text", "(로그 파일이 없다)"}}));
  EXPECT_EQ(ok("jobs.log", R"({"id":"..x"})"), (json{{"text", "(로그 파일이 없다)"}}));
}

// The agent on a Korean PC names jobs in Korean: such a job is listed, and its log is read under
// that id (Windows makes the file name from the id only through UTF-8, not the ANSI code page).
TEST_F(JobFiles, AKoreanJobIdListsAndReadsItsLog) {
  test::write_text(jobs() / fs::path(u8"작업 1.json"), R"({"host":"this-pc"})");
  test::write_text(jobs() / fs::path(u8"작업 1.log"), "첫 줄\n둘째 줄\n");
  EXPECT_EQ(ids(), (std::vector<std::string>{"작업 1"}));
  EXPECT_EQ(ok("jobs.log", R"({"id":"작업 1"})")["text"], "첫 줄\n둘째 줄");
}

TEST_F(JobFiles, LogTailOfTheLast200Lines) {
  std::string text;
  for (int i = 1; i <= 250; ++i) text += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  write_job("long.log", text);
  std::string expected;
  for (int i = 51; i <= 250; ++i) expected += (i > 51 ? "\n" : "") + ("line " + std::to_string(i));
  EXPECT_EQ(ok("jobs.log", R"({"id":"long"})")["text"], expected);

  write_job("short.log", "one\n\n  \nfour");
  EXPECT_EQ(ok("jobs.log", R"({"id":"short"})")["text"], "one\n\n  \nfour");
}

TEST_F(JobFiles, LogsInCodePage949AreDecoded) {
  struct Case {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"\xC7\xD1\xB1\xDB \xC3\xE2\xB7\xC2\r\n", "한글 출력"},
      {"UTF-8 한글\n", "UTF-8 한글"},
      // UTF-8 except for a stray byte pair: the whole log is read as code page 949.
      {"ok \xC7\xD1 done", "ok 한 done"},
      {"\xFF\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // Wine's code page 949 gives byte 0xFF a character where Windows and iconv refuse it.
    if (test::running_under_wine() && std::string_view(c.bytes).starts_with("\xFF")) continue;
    write_job("k.log", c.bytes);
    EXPECT_EQ(ok("jobs.log", R"({"id":"k"})")["text"], c.text) << c.bytes;
  }
}

}  // namespace
}  // namespace pelsor
