#include "platform/process_list.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "support/process_chain.h"
#include "support/wait_until.h"

namespace pelsor::platform {
namespace {

const ProcessInfo* find(const std::vector<ProcessInfo>& list, pid_t pid) {
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const ProcessInfo& p) { return p.pid == static_cast<std::uint32_t>(pid); });
  return it == list.end() ? nullptr : &*it;
}

FileTime wall_clock_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(ProcessList, DescribesRunningProcesses) {
  const FileTime before = wall_clock_now();
  test::ProcessChain chain(2);
  const FileTime after = wall_clock_now();
  auto list = list_processes();

  const ProcessInfo* self = find(list, ::getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->name, "test_platform");
  EXPECT_EQ(self->parent_pid, static_cast<std::uint32_t>(::getppid()));
  ASSERT_FALSE(self->args.empty());
  EXPECT_TRUE(self->args[0].ends_with("test_platform"));

  const ProcessInfo* child = find(list, chain[1]);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->parent_pid, static_cast<std::uint32_t>(chain[0]));
  // Start times are on the wall clock, to within the kernel's tick and boot-time rounding.
  ASSERT_TRUE(child->start_time.has_value());
  EXPECT_GE(*child->start_time, before - 2'000'000'000);
  EXPECT_LE(*child->start_time, after + 2'000'000'000);
}

TEST(ProcessList, ZombiesAreNotListed) {
  test::ProcessChain chain(2);
  ASSERT_EQ(::kill(chain[1], SIGKILL), 0);  // its parent never collects it
  EXPECT_TRUE(test::wait_until([&] { return find(list_processes(), chain[1]) == nullptr; }));
  EXPECT_NE(find(list_processes(), chain[0]), nullptr);
}

TEST(KillProcessTree, EndsTheProcessAndAllItsDescendants) {
  test::ProcessChain chain(4);
  test::ProcessChain bystander(1);
  EXPECT_TRUE(kill_process_tree(static_cast<std::uint32_t>(chain[1])));
  auto list = list_processes();
  for (size_t generation = 1; generation < 4; ++generation)
    EXPECT_EQ(find(list, chain[generation]), nullptr) << generation;
  EXPECT_NE(find(list, chain[0]), nullptr);
  EXPECT_NE(find(list, bystander[0]), nullptr);
  // Already ended: nothing to signal.
  EXPECT_FALSE(kill_process_tree(static_cast<std::uint32_t>(chain[1])));
  EXPECT_FALSE(kill_process_tree(0));
}

}  // namespace
}  // namespace pelsor::platform
