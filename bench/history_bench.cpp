// Benchmarks of the run history readers and the activity log tail.
//
//   bench_history generate DIR   writes the inputs into DIR
//   PELSOR_BENCH_DIR=DIR bench_history [--benchmark options]
//   bench_history peak-rss DIR DATE QUERY   reads one day once and prints the peak RSS in KiB
//
// bench/run-history does both and times the reference tools on the same files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include <sys/resource.h>
#include <string>

#include "jobs/job_files.h"
#include "jobs/run_log.h"
#include "store/activity_log.h"

namespace {

namespace fs = std::filesystem;
using pelsor::json;

// generate builds the day file's name from this constant and both BM_LogsDay benchmarks read it
// back, so a changed date needs the inputs written again.
constexpr const char* kDay = "2026-11-17";
// Days of 100 MB and 1 MB for the peak memory of one read.
constexpr const char* kBigDay = "2026-11-18";
constexpr const char* kSmallDay = "2026-11-19";
constexpr const char* kQuery = "rm";

// Ends the process when the variable is unset, since building a path from a null pointer is
// undefined.
fs::path bench_dir() {
  const char* dir = std::getenv("PELSOR_BENCH_DIR");
  if (!dir) {
    std::cerr << "PELSOR_BENCH_DIR is not set; run bench/run-history\n";
    std::exit(2);
  }
  return dir;
}

// Commands as the agent records them. About one line in ten holds the query "rm" (in any case);
// no other part of a line does. Some lines carry Korean text, as real ones do.
std::string day_line(std::mt19937& rng, int i) {
  // No entry may contain "rm" in either case: a word such as "format" would turn its line into a
  // match and upset the one-in-ten share.
  static const char* const kOther[] = {
      "cd /srv/app && git pull --ff-only && npm ci --no-audit && npm test -- --coverage",
      "Get-ChildItem -Path C:\\\\Users\\\\kim\\\\Documents -Filter *.hwp | Select-Object Name, Length",
      "docker compose -f /opt/stack/compose.yaml ps --all --quiet && docker image ls --digests",
      "journalctl -u nginx.service --since today --no-pager | tail -n 200 | grep -c upstream",
      "빌드 결과를 정리하고 테스트 로그를 확인해 주세요 (배포 전 점검)",
      "python3 -m pip list --outdated --disable-pip-version-check | sort -k 1,1 | head -50",
  };
  static const char* const kMatch[] = {
      "rm -rf /tmp/build-cache && mkdir -p /tmp/build-cache && cp -a dist/. /tmp/build-cache/",
      "Remove-Item -Recurse -Force C:\\\\Temp\\\\old ; RM 임시 폴더 정리 완료",
  };
  static const char* const kTools[] = {"run_command", "claude_ask", "job_start"};
  static const char* const kHosts[] = {"web", "db-01", "build", "pc"};
  const bool match = rng() % 10 == 0;
  // Only the chosen branch is evaluated and either one takes a single draw, so each line uses up
  // the same number of random values, match or not.
  const std::string text = match ? kMatch[rng() % 2] : kOther[rng() % 6];
  char ts[64];
  std::snprintf(ts, sizeof ts, "2026-11-17T%02d:%02d:%02d.%03d+09:00", (i / 12500) % 24, (i / 208) % 60, i % 60,
                static_cast<int>(rng() % 1000));
  std::string cwd = "/home/deploy/projects/service-";
  cwd += std::to_string(rng() % 40);
  cwd += "/current/releases/20261117";
  json record{{"ts", ts},
              {"tool", kTools[rng() % 3]},
              {"host", kHosts[rng() % 4]},
              {"exit_code", static_cast<int>(rng() % 3)},
              {"duration_ms", static_cast<int>(rng() % 90000)},
              {"text", text},
              {"denied", rng() % 50 == 0},
              {"session", std::to_string(rng())},
              {"cwd", cwd}};
  // Without an indent argument dump puts no line breaks in its output and escapes those inside
  // strings, so a record stays one line of the .jsonl file.
  return record.dump();
}

void write_log(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::size_t written = 0;
  // The size is tested before each line, so the file ends with a whole line and passes the wanted
  // size by less than one line.
  for (int i = 0; written < bytes; ++i) {
    std::string line = "2026-11-17 09:00:00 대화 상자 승인: 한글 (HwpApp) 보안 경고 #";
    line += std::to_string(i);
    line += '\n';
    out << line;
    // Counts bytes, not characters; the Korean letters take several bytes each.
    written += line.size();
  }
}

int generate(const fs::path& dir) {
  // The fixed seed gives the same files on each run. The standard fixes the output of mt19937 but
  // not that of its distributions, which is why day_line takes remainders instead. The three day
  // files draw from this one generator in turn, so changing the line count of the first changes
  // the content of the other two.
  std::mt19937 rng(20261117);
  // An ofstream does not create missing folders, so they must exist before the first file is
  // opened.
  fs::create_directories(dir / "data" / "logs");
  {
    std::ofstream out(dir / "data" / "logs" / (std::string(kDay) + ".jsonl"), std::ios::binary);
    for (int i = 0; i < 300'000; ++i) out << day_line(rng, i) << '\n';
  }
  for (const auto& [date, bytes] : {std::pair{kBigDay, 100'000'000}, std::pair{kSmallDay, 1'000'000}}) {
    std::ofstream out(dir / "data" / "logs" / (std::string(date) + ".jsonl"), std::ios::binary);
    std::size_t written = 0;
    for (int i = 0; written < static_cast<std::size_t>(bytes); ++i) {
      const std::string line = day_line(rng, i) + '\n';
      out << line;
      written += line.size();
    }
  }
  fs::create_directories(dir / "data" / "jobs");
  for (int i = 0; i < 10'000; ++i) {
    char started[64];
    // Job 100 starts on day 1 + 100 % 28 = 17 at 04:40:40. The times do not follow the job numbers
    // (job 28 is back on day 1), and they repeat every 840 jobs, so the listing also meets equal
    // start times.
    std::snprintf(started, sizeof started, "2026-11-%02dT%02d:%02d:%02d+09:00", 1 + i % 28, i % 24, i % 60,
                  (i * 7) % 60);
    const std::string id = "job-" + std::to_string(i);
    // The remainders vary independently, so the flags combine: job 17 is finished and interrupted,
    // job 68 is interrupted but not finished.
    json record{{"id", id},
                {"host", i % 3 ? "build" : "web"},
                {"kind", i % 2 ? "command" : "claude"},
                {"started_at", started},
                {"finished", i % 4 != 0},
                {"interrupted", i % 17 == 0},
                {"exit_code", i % 5},
                {"command", "make -j8 all && ctest --output-on-failure --timeout 600"}};
    // The temporary stream closes at the end of the statement, so one job file is open at a time.
    std::ofstream(dir / "data" / "jobs" / (id + ".json"), std::ios::binary) << record.dump();
  }
  write_log(dir / "tail-1MB.log", 1'000'000);
  write_log(dir / "tail-100MB.log", 100'000'000);
  return 0;
}

// The path is looked up before the loop and stays out of the timing. The counter is overwritten on
// each pass, so the report shows the last value; a result without "total" would make get<double>
// throw.
void BM_LogsDayQuery(benchmark::State& state) {
  const fs::path data = bench_dir() / "data";
  for (auto _ : state) {
    json out = pelsor::day_log(data, kDay, kQuery);
    benchmark::DoNotOptimize(out);
    state.counters["total"] = out["total"].get<double>();
  }
}
// Reports wall time, which includes waiting for the disk, where CPU time would not.
BENCHMARK(BM_LogsDayQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads the same file as BM_LogsDayQuery, so the two times differ only by what the query changes.
void BM_LogsDayAll(benchmark::State& state) {
  const fs::path data = bench_dir() / "data";
  for (auto _ : state) {
    json out = pelsor::day_log(data, kDay, "");
    benchmark::DoNotOptimize(out);
    state.counters["total"] = out["total"].get<double>();
  }
}
BENCHMARK(BM_LogsDayAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both logs hold lines of the same form and 20 are asked for each time, so a gap between the two
// results comes from the file size.
void BM_Tail(benchmark::State& state, const char* file) {
  const fs::path path = bench_dir() / file;
  for (auto _ : state) {
    auto lines = pelsor::ActivityLog::tail(path, 20);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK_CAPTURE(BM_Tail, 1MB, "tail-1MB.log")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Tail, 100MB, "tail-100MB.log")->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_JobsList(benchmark::State& state) {
  const fs::path data = bench_dir() / "data";
  for (auto _ : state) {
    json out = pelsor::job_rows(data);
    benchmark::DoNotOptimize(out);
    // A missing "rows" would read as null, whose size is 0, so a count of 0 can also mean that the
    // key is absent.
    state.counters["rows"] = static_cast<double>(out["rows"].size());
  }
}
BENCHMARK(BM_JobsList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Run in a process of its own, so that nothing read before counts.
int peak_rss(const fs::path& dir, const char* date, const char* query) {
  json out = pelsor::day_log(dir / "data", date, query);
  // A missing "exists" compares as null and is unequal to true, so it ends here too, with nothing
  // on standard output for a caller to take as a number.
  if (out["exists"] != true) {
    std::cerr << "no day " << date << " in " << dir << "\n";
    return 2;
  }
  rusage usage{};
  // The value is the highest point the process reached, so memory that day_log has already
  // released still counts.
  getrusage(RUSAGE_SELF, &usage);
  std::cout << usage.ru_maxrss << "\n";
  return 0;
}

int main(int argc, char** argv) {
  // The two plain modes are handled before the library sees the arguments. With a wrong number of
  // arguments, as in "generate" without DIR, the word is left over after Initialize and the
  // program ends with 1.
  if (argc == 3 && std::string(argv[1]) == "generate") return generate(argv[2]);
  if (argc == 5 && std::string(argv[1]) == "peak-rss") return peak_rss(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
