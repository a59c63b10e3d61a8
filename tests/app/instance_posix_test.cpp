// The lock file that keeps one manager per user when there is no session bus.
#include "app/instance.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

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

}  // namespace
}  // namespace pelsor
