// The lock file that keeps one manager per user when there is no session bus.
#include "app/instance.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/local_client.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace pelsor {
namespace {

TEST(Instance, FirstHoldsTheLockUntilItEnds) {
  auto folder = test::make_temp_dir("pelsor-runtime");
  {
    InstanceClaim first = claim_instance(folder);
    EXPECT_TRUE(first.first);
    EXPECT_TRUE(first.lock.has_value());
    EXPECT_FALSE(claim_instance(folder).first) << "a second start while the first runs";
  }
  EXPECT_TRUE(claim_instance(folder).first) << "the lock ends with its holder";
  std::filesystem::remove_all(folder);
}

TEST(Instance, RunsAsFirstWhenNoLockCanBeTaken) {
  EXPECT_TRUE(claim_instance(std::nullopt).first);
  InstanceClaim claim = claim_instance(std::filesystem::path("/nonexistent/folder"));
  EXPECT_TRUE(claim.first);
  EXPECT_FALSE(claim.lock.has_value());
}

TEST(Instance, ALaterStartShowsTheFirstWindowThroughItsSocket) {
  auto folder = test::make_temp_dir("pelsor-runtime");
  const auto socket = folder / kInstanceSocketName;
  EXPECT_FALSE(ask_first_to_show(folder)) << "nobody serves the socket yet";
  std::atomic<int> shown{0};
  {
    std::jthread first = serve_show_requests(folder, [&] { ++shown; }, {});
    // The file appears when the socket is bound, a moment before it listens.
    ASSERT_TRUE(test::wait_until([&] { return ask_first_to_show(folder); }));
    EXPECT_EQ(shown.load(), 1);
    EXPECT_EQ(test::ask_local(socket, "hello\n"), "") << "anything but the request is not answered";
    EXPECT_EQ(test::ask_local(socket, "show"), "") << "nor the request without its line end";
    EXPECT_EQ(shown.load(), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(socket)) << "the socket file stays after the stop";
  EXPECT_FALSE(ask_first_to_show(folder));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pelsor
