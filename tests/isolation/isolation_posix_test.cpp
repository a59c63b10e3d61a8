#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "api/dispatch.h"
#include "isolation/isolated_processes.h"
#include "support/env_override.h"
#include "support/process_chain.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;
using test::ProcessChain;

std::vector<std::uint32_t> pids_of(const std::vector<IsolatedProcess>& list) {
  std::vector<std::uint32_t> out;
  for (const auto& entry : list) out.push_back(entry.pid);
  return out;
}

bool is_gone_or_zombie(pid_t pid) {
  std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  auto close = stat.rfind(')');
  return close != std::string::npos && stat.substr(close + 2, 1) == "Z";
}

TEST(PidsFile, ReadsIdsAndModesAndSkipsBadLines) {
  auto recorded = parse_pids_file(
      "100\t@hidden\n"
      "+200\n"
      "  300  \t  desk two  \textra\tfields\n"
      "-5\t@hidden\n"
      "abc\t@hidden\n"
      "\n"
      "\t@hidden\n"
      "4294967296\tbig\n"
      "4294967295\tmax\r\n"
      "12 34\tspace\n"
      "100\tlater\n");
  std::map<std::uint32_t, std::string> expected{{100, "later"}, {200, ""}, {300, "desk two"}, {4294967295u, "max"}};
  EXPECT_EQ(recorded, expected);
  EXPECT_EQ(parse_pids_file("7\t@hidden"), (std::map<std::uint32_t, std::string>{{7, "숨은 화면"}}));
}

TEST(IsolationMatch, FollowsAncestorsAndIgnoresIdsGivenToLaterProcesses) {
  const platform::FileTime written = 1'000'000'000'000;
  auto process = [&](std::uint32_t pid, std::uint32_t parent, platform::FileTime started) {
    return platform::ProcessInfo{pid, parent, "p" + std::to_string(pid), started, {}};
  };
  std::vector<platform::ProcessInfo> processes{
      process(50, 1, written - 5'000'000'000),   // recorded, started before the record
      process(51, 50, written + 9'000'000'000),  // its child, started later: found through 50
      process(60, 1, written + 1'500'000'000),   // recorded, started within the clock tolerance
      process(70, 1, written + 3'000'000'000),   // recorded id, but a later process got it
      process(71, 70, written + 4'000'000'000),  // and its child
      process(80, 2, written),                   // recorded, parent is a system process
  };
  processes.push_back({90, 50, "nostart", std::nullopt, {}});  // start time unknown, via 50
  std::map<std::uint32_t, std::string> recorded{{50, "숨은 화면"}, {60, "m60"}, {70, "m70"}, {80, ""}, {99, "gone"}};
  auto listed = match_isolated(processes, recorded, written, {});
  ASSERT_EQ(pids_of(listed), (std::vector<std::uint32_t>{50, 51, 60, 80, 90}));
  EXPECT_EQ(listed[1].exe, "p51");
  EXPECT_EQ(listed[1].mode, "숨은 화면");
  EXPECT_EQ(listed[3].mode, "");
}

// Windows keeps a process's parent id after the parent ended and gives ids out again: a process
// that started after another cannot be that one's parent.
TEST(IsolationMatch, AParentIdGivenToANewerProcessLeadsNowhere) {
  const platform::FileTime written = 1'000'000'000'000;
  std::vector<platform::ProcessInfo> processes{
      {50, 1, "recorded.exe", written - 5'000'000'000, {}},
      {51, 50, "child.exe", written - 4'000'000'000, {}},     // its real child
      {52, 50, "same.exe", written - 5'000'000'000, {}},      // started in the same clock tick: a child too
      {60, 50, "services.exe", written - 9'000'000'000, {}},  // older than 50: its parent 50 ended long ago
      {61, 60, "worker.exe", written - 8'000'000'000, {}},    // and that one's child
  };
  const std::map<std::uint32_t, std::string> recorded{{50, "m"}};
  EXPECT_EQ(pids_of(match_isolated(processes, recorded, written, {})), (std::vector<std::uint32_t>{50, 51, 52}));
}

TEST(IsolationMatch, NeverListsTheSystemThisProgramOrItsAncestors) {
  auto process = [](std::uint32_t pid, std::uint32_t parent) {
    return platform::ProcessInfo{pid, parent, "p" + std::to_string(pid), 0, {}};
  };
  // 1 -> 10 (a shell) -> 20 (this program) -> 30 (its child); 10 -> 21 (the shell's other child);
  // 3 -> 40; 1 -> 50 -> 51 (an isolated program and its child).
  std::vector<platform::ProcessInfo> processes{process(1, 0),   process(3, 0),   process(10, 1),
                                               process(20, 10), process(21, 10), process(30, 20),
                                               process(40, 3),  process(50, 1),  process(51, 50)};
  const auto spared = spared_processes(processes, 20);
  EXPECT_EQ(spared, (std::set<std::uint32_t>{10, 20}));

  std::map<std::uint32_t, std::string> recorded;
  for (std::uint32_t pid : {1u, 3u, 10u, 20u, 50u}) recorded[pid] = "m";
  // Only the isolated program and its child; this program's own child is not reached through it.
  EXPECT_EQ(pids_of(match_isolated(processes, recorded, 1, spared)), (std::vector<std::uint32_t>{50, 51}));
  // Recorded itself, this program's child is listed: it is not an ancestor.
  recorded[30] = "m";
  EXPECT_EQ(pids_of(match_isolated(processes, recorded, 1, spared)), (std::vector<std::uint32_t>{30, 50, 51}));
  // A process list we cannot read gives only this program itself.
  EXPECT_EQ(spared_processes({}, 20), (std::set<std::uint32_t>{20}));
}

class Isolation : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.data_dir = home_.data_dir();
    fs::create_directories(state_.data_dir / "isolate");
  }

  void record(const std::string& text) { test::write_text(state_.data_dir / "isolate" / "pids.txt", text); }

  std::vector<std::uint32_t> listed() { return pids_of(list_isolated(state_.data_dir)); }

  test::TempHome home_;
  AppState state_;
};

TEST_F(Isolation, ListsRecordedProcessesAndFiveGenerationsBelow) {
  ProcessChain chain(7);
  record(std::to_string(chain[0]) + "\t@hidden\n");
  auto list = list_isolated(state_.data_dir);
  std::vector<std::uint32_t> expected(chain.pids().begin(), chain.pids().begin() + 6);
  EXPECT_EQ(pids_of(list), expected);
  for (const auto& entry : list) {
    EXPECT_EQ(entry.mode, "숨은 화면");
    EXPECT_EQ(entry.exe, "test_isolation");
  }
}

TEST_F(Isolation, EndedLinkCutsOffTheDescendants) {
  ProcessChain chain(3);
  record(std::to_string(chain[0]) + "\tm\n");
  ASSERT_EQ(::kill(chain[1], SIGKILL), 0);
  ASSERT_TRUE(test::wait_until([&] { return is_gone_or_zombie(chain[1]); }));
  EXPECT_EQ(listed(), (std::vector<std::uint32_t>{static_cast<std::uint32_t>(chain[0])}));
}

TEST_F(Isolation, IdOfAProcessStartedAfterTheRecordListsNothing) {
  ProcessChain chain(2);
  record(std::to_string(chain[0]) + "\tm\n");
  fs::path file = state_.data_dir / "isolate" / "pids.txt";
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  EXPECT_TRUE(listed().empty());
  fs::last_write_time(file, fs::file_time_type::clock::now());
  EXPECT_EQ(listed().size(), 2u);
}

TEST_F(Isolation, MissingOrUnreadableRecordListsNothing) {
  ProcessChain chain(1);
  EXPECT_TRUE(listed().empty());
  record(std::to_string(chain[0]) + "\t\xff\n");
  EXPECT_TRUE(listed().empty());
}

TEST_F(Isolation, CloseAllKillsWholeTreesAndCountsEntriesItEnded) {
  ProcessChain first(3);
  ProcessChain second(1);
  record(std::to_string(first[0]) + "\t@hidden\n" + std::to_string(second[0]) + "\tother\n");
  ASSERT_EQ(listed().size(), 4u);

  auto reply = dispatch_command(state_, "isolation.close_all", json::object());
  ASSERT_TRUE(reply.has_value());
  // The first tree's kill already ends its two descendants, whose own kills then fail.
  EXPECT_EQ(*reply, (json{{"closed", 2}}));
  EXPECT_TRUE(first.reap_killed_root());
  EXPECT_TRUE(second.reap_killed_root());
  for (pid_t pid : first.pids()) EXPECT_TRUE(is_gone_or_zombie(pid)) << pid;
  EXPECT_TRUE(listed().empty());

  EXPECT_EQ(*dispatch_command(state_, "isolation.close_all", json::object()), (json{{"closed", 0}}));
}

TEST_F(Isolation, CloseAllNeverSignalsTheSystemThisProgramOrItsParent) {
  ProcessChain chain(1);
  record("1\t@hidden\n" + std::to_string(getppid()) + "\t@hidden\n" + std::to_string(getpid()) + "\t@hidden\n" +
         std::to_string(chain[0]) + "\t@hidden\n");
  // Checked before closing: a record that lists them must fail here, not kill them.
  ASSERT_EQ(listed(), (std::vector<std::uint32_t>{static_cast<std::uint32_t>(chain[0])}));
  auto reply = dispatch_command(state_, "isolation.close_all", json::object());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, (json{{"closed", 1}}));
  EXPECT_TRUE(chain.reap_killed_root());
  EXPECT_EQ(::kill(getppid(), 0), 0);
}

TEST(DeskWatcher, SeesTheAgentsLockAndNeverCreatesTheFile) {
  test::TempRuntime runtime;
  fs::path lock_file = fs::path(runtime.path()) / "pelsor-deskguard.lock";

  EXPECT_FALSE(desk_watcher_running());
  EXPECT_FALSE(fs::exists(lock_file));

  test::write_text(lock_file, "");
  EXPECT_FALSE(desk_watcher_running());

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = ::open(lock_file.c_str(), O_RDWR);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_TRUE(desk_watcher_running());

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_FALSE(desk_watcher_running());
}

}  // namespace
}  // namespace pelsor
