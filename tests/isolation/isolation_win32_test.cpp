// Isolated processes as Windows sees them: the Toolhelp snapshot, the agent's watcher mutex, and
// closing through "taskkill /PID n /T /F". taskkill is the stand-in of tests/win32/standins/ (Wine's has no
// /T), which records its command line and ends the tree as Windows' own does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "isolation/isolated_processes.h"
#include "isolation/isolation_commands.h"
#include "platform/process.h"
#include "platform/win32/win.h"
#include "support/app_fixture.h"
#include "support/wait_until.h"
#include "util/text.h"
#include "win32/standin_log.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;
using test::wait_until;

// A chain of real processes (tests/win32/standins/process_chain.cpp), each the child of the one before;
// whatever is left is ended at the end.
class ProcessChain {
 public:
  explicit ProcessChain(int generations) : folder_(test::make_temp_dir("pelsor-chain")) {
    platform::SpawnRequest request;
    request.program = path_to_utf8(test::program_folder() / "pelsor-test-chain.exe");
    request.args = {path_to_utf8(folder_), std::to_string(generations)};
    request.capture_stdout = request.capture_stderr = false;
    auto started = platform::spawn_process(request);
    EXPECT_TRUE(started) << started.error().text;
    if (!started) return;
    first_ = std::move(*started);
    EXPECT_TRUE(wait_until([&] { return read_pids(generations).size() == static_cast<size_t>(generations); }));
    pids_ = read_pids(generations);
  }
  ~ProcessChain() {
    for (std::uint32_t pid : pids_) end(pid);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::uint32_t operator[](size_t generation) const { return pids_.at(generation); }
  const std::vector<std::uint32_t>& pids() const { return pids_; }

  static void end(std::uint32_t pid) {
    platform::Handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (process.valid() && ::TerminateProcess(process.get(), 1)) ::WaitForSingleObject(process.get(), INFINITE);
  }

 private:
  // Oldest first; stops at the first generation that has not written its id yet.
  std::vector<std::uint32_t> read_pids(int generations) const {
    std::vector<std::uint32_t> out;
    for (int left = generations; left >= 1; --left) {
      unsigned long long pid = 0;
      if (!parse_unsigned(test::read_text(folder_ / (std::to_string(left) + ".pid")), 0xFFFFFFFFull, pid)) break;
      out.push_back(static_cast<std::uint32_t>(pid));
    }
    return out;
  }

  fs::path folder_;
  std::unique_ptr<platform::ChildProcess> first_;
  std::vector<std::uint32_t> pids_;
};

bool running(std::uint32_t pid) {
  platform::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  return process.valid() && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::vector<std::uint32_t> pids_of(const std::vector<IsolatedProcess>& list) {
  std::vector<std::uint32_t> out;
  for (const auto& entry : list) out.push_back(entry.pid);
  return out;
}

// The chain's own processes among the listed ones. Every console program started without a
// window also gets a console host as its child, which is listed with it.
std::vector<std::uint32_t> chain_pids_of(const std::vector<IsolatedProcess>& list) {
  std::vector<std::uint32_t> out;
  for (const auto& entry : list) {
    if (entry.exe == "pelsor-test-chain.exe")
      out.push_back(entry.pid);
    else
      EXPECT_EQ(entry.exe, "conhost.exe") << entry.pid;
  }
  return out;
}

std::vector<std::uint32_t> sorted(std::vector<std::uint32_t> pids) {
  std::sort(pids.begin(), pids.end());
  return pids;
}

class Isolation : public test::AppFixture {
 protected:
  void record(const std::string& lines) { test::write_text(home_.data_dir() / "isolate" / "pids.txt", lines); }
};

TEST_F(Isolation, ListsLiveRecordedProcessesAndFiveGenerationsBelowThem) {
  ProcessChain deep(7);
  ProcessChain plain(2);
  ProcessChain ended(1);
  const std::uint32_t dead = ended[0];
  ProcessChain::end(dead);
  record(std::to_string(deep[0]) + "\t@hidden\n+" + std::to_string(plain[0]) + "\n" + std::to_string(dead) +
         "\tgone\n");

  auto listed = list_isolated(home_.data_dir());
  EXPECT_EQ(chain_pids_of(listed), sorted({deep[0], deep[1], deep[2], deep[3], deep[4], deep[5], plain[0], plain[1]}));
  for (const auto& entry : listed) {
    const bool from_plain = std::find(plain.pids().begin(), plain.pids().end(), entry.pid) != plain.pids().end();
    if (entry.exe == "pelsor-test-chain.exe") {
      EXPECT_EQ(entry.mode, from_plain ? "" : "숨은 화면") << entry.pid;
    }
  }

  // When the middle of the chain ends, its descendants are no longer found through it.
  ProcessChain::end(deep[2]);
  EXPECT_EQ(chain_pids_of(list_isolated(home_.data_dir())), sorted({deep[0], deep[1], plain[0], plain[1]}));
}

TEST_F(Isolation, AnIdRecordedBeforeItsProcessStartedListsNothing) {
  ProcessChain later(2);
  record(std::to_string(later[0]) + "\t@hidden\n");
  ASSERT_EQ(chain_pids_of(list_isolated(home_.data_dir())), sorted(later.pids()));
  // The record predates the process: the id was the agent's for an earlier process that ended,
  // and Windows has since given it to this one.
  const fs::path file = home_.data_dir() / "isolate" / "pids.txt";
  fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
  EXPECT_TRUE(list_isolated(home_.data_dir()).empty());
}

TEST_F(Isolation, WatcherIsRunningWhileItsMutexExists) {
  EXPECT_FALSE(desk_watcher_running());
  EXPECT_FALSE(ok("automation.status")["iso"]["guard"].get<bool>());
  platform::Handle mutex(::CreateMutexW(nullptr, TRUE, L"Local\\PelsorDeskGuard"));
  ASSERT_TRUE(mutex.valid());
  EXPECT_TRUE(desk_watcher_running());
  EXPECT_TRUE(ok("automation.status")["iso"]["guard"].get<bool>());
  mutex.reset();
  EXPECT_FALSE(desk_watcher_running());
}

TEST_F(Isolation, CloseAllRunsTaskkillForEachEntryStillRunningAndCountsTheOnesThatSucceeded) {
  test::StandinLog standins;
  ProcessChain tree(2);
  ProcessChain single(1);
  record(std::to_string(tree[0]) + "\n" + std::to_string(single[0]) + "\n");
  const auto entries = list_isolated(home_.data_dir());
  const auto listed = pids_of(entries);
  ASSERT_EQ(chain_pids_of(entries), sorted({tree[0], tree[1], single[0]}));

  // /T on the tree's first process also ends its child: when the child comes later in the list,
  // it is not killed again by its id, which may belong to another process by then.
  const bool child_after_parent =
      std::find(listed.begin(), listed.end(), tree[0]) < std::find(listed.begin(), listed.end(), tree[1]);
  std::vector<std::string> expected_lines;
  for (std::uint32_t pid : listed)
    if (pid != tree[1] || !child_after_parent)
      expected_lines.push_back("taskkill /PID " + std::to_string(pid) + " /T /F");
  const std::uint64_t expected_closed = expected_lines.size();

  EXPECT_EQ(ok("isolation.close_all"), json({{"closed", expected_closed}}));
  EXPECT_EQ(standins.lines(), expected_lines);
  for (std::uint32_t pid : {tree[0], tree[1], single[0]}) EXPECT_FALSE(running(pid)) << pid;
  EXPECT_EQ(ok("isolation.close_all"), json({{"closed", 0}}));
}

}  // namespace
}  // namespace pelsor
