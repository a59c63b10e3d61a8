// The Linux network watch against the kernel: real address and route changes in a network
// namespace of the test's own, so that the machine's own network is never touched.
#include "platform/network_watch.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "support/wait_until.h"

namespace pelsor::platform {
namespace {

using namespace std::chrono_literals;

TEST(SleptBetween, OnlyAGapOfTheBootClockIsASleep) {
  struct Case {
    std::chrono::seconds awake, boot;
    bool slept;
  } cases[] = {
      {2s, 2s, false},      // awake the whole time
      {2s, 4s, false},      // a stall, not a sleep
      {2s, 600s, true},     // ten minutes asleep
      {600s, 600s, false},  // a long time awake
  };
  const SleepClocks before{100s, 150s};
  for (const auto& c : cases)
    EXPECT_EQ(slept_between(before, {before.awake + c.awake, before.boot + c.boot}), c.slept)
        << c.awake.count() << " " << c.boot.count();
}

class Events {
 public:
  void add(NetworkEvent event) {
    std::lock_guard lock(mutex_);
    if (event == NetworkEvent::changed) ++changes_;
  }
  int changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  std::mutex mutex_;
  int changes_ = 0;
};

int run_ip(const std::string& arguments) { return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()); }

// Runs the body on a thread of its own in a new network namespace; the reason when there is none.
std::string in_new_namespace(const std::function<void()>& body) {
  std::string skipped;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = "no network namespace of our own (unshare: " + last_os_error().text + ")";
      return;
    }
    if (run_ip("link set lo up") != 0) {
      skipped = "the ip command cannot change the namespace";
      return;
    }
    body();
  }).join();
  return skipped;
}

TEST(NetworkWatch, ReportsNewAddressesAndRoutesButNotRefreshes) {
  Events events;
  std::string failure;
  const std::string skipped = in_new_namespace([&] {
    auto watch = watch_network([&](NetworkEvent event) { events.add(event); });
    if (!watch) {
      failure = "watch_network: " + watch.error().text;
      return;
    }
    struct Step {
      const char* ip;
      int changes;  // reported so far
    } steps[] = {
        // Single addresses: no prefix route comes with them.
        {"addr add 10.77.0.1/32 dev lo", 1},
        {"route add default dev lo", 2},
        // The same address with new lifetimes, as a router advertisement refreshes it: no change.
        {"addr change 10.77.0.1/32 dev lo valid_lft 3000 preferred_lft 3000", 2},
        {"addr add 10.77.0.2/32 dev lo", 3},
        {"addr del 10.77.0.2/32 dev lo", 4},
        // Loopback's own scope carries no tunnel.
        {"addr add 127.0.0.9/8 scope host dev lo", 4},
        {"route del default dev lo", 5},
        // A route to one network may carry the tunnel too (a VPN's, in a table of its own).
        {"route add 10.88.0.0/16 dev lo table 200", 6},
        {"route del 10.88.0.0/16 dev lo table 200", 7},
    };
    for (const auto& step : steps) {
      if (run_ip(step.ip) != 0) {
        failure = std::string("ip ") + step.ip + " failed";
        return;
      }
      // A step that reports nothing is proven by the steps after it and by the total at the end.
      if (!test::wait_until([&] { return events.changes() >= step.changes; }, 10s) || events.changes() > step.changes) {
        failure = std::string("after ip ") + step.ip + ": " + std::to_string(events.changes()) + " changes";
        return;
      }
    }
    watch->reset();
    if (events.changes() != 7) failure = "in the end " + std::to_string(events.changes()) + " changes";
  });
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace pelsor::platform
