// The route lookup the tunnel compares after a network change, on the system it runs on.
#include "platform/network_watch.h"

#include <gtest/gtest.h>

#include "support/wine.h"

namespace pelsor::platform {
namespace {

TEST(NetworkRoute, TheLoopbackRouteLeavesFromTheLoopbackAddress) {
  auto route = route_to("127.0.0.1");
  // Wine answers GetBestRoute2 with ERROR_NOT_SUPPORTED: there the lookup is for a Windows PC to
  // show (docs/windows-release-check.md), and the tunnel then keeps its ssh on network changes.
  if (!route && route.error().code == 50 && test::running_under_wine())
    GTEST_SKIP() << "Wine has no GetBestRoute2: " << route.error().text;
  ASSERT_TRUE(route) << route.error().text;
  EXPECT_EQ(route->source, "127.0.0.1");
  EXPECT_EQ(route->gateway, "");
  EXPECT_NE(route->interface_index, 0u);
  // The same question twice gives the same answer: an unchanged path compares equal.
  EXPECT_EQ(route_to("127.0.0.1"), route);
}

TEST(NetworkRoute, AddressesAreReadAsNumbersOnly) {
  EXPECT_FALSE(route_to("gw.example"));
  EXPECT_FALSE(route_to(""));
  EXPECT_EQ(first_address("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(first_address("::1"), "::1");
}

TEST(NetworkRoute, OwnAddressesAreThoseThisPcHas) {
  EXPECT_TRUE(is_own_address("127.0.0.1"));
  // A documentation address (TEST-NET-1) is nobody's: the check binds, it sends nothing.
  EXPECT_FALSE(is_own_address("192.0.2.1"));
  EXPECT_FALSE(is_own_address("not an address"));
}

}  // namespace
}  // namespace pelsor::platform
