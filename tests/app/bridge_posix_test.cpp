// The page bridge: the file types its dialogs offer.
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelsor {
namespace {

TEST(FileTypes, OnlyTheExactExeFilterOffersExecutablesFirst) {
  auto types = file_types("exe");
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].name, "실행 파일");
  EXPECT_EQ(types[0].patterns, (std::vector<std::string>{"*.exe", "*.cmd", "*.bat"}));
  EXPECT_NE(std::find(types[0].mime_types.begin(), types[0].mime_types.end(), "application/x-executable"),
            types[0].mime_types.end());
  EXPECT_EQ(types[1].name, "모든 파일");
  EXPECT_EQ(types[1].patterns, std::vector<std::string>{"*"});
  for (const char* other : {"EXE", "exe ", "", "bat"}) EXPECT_TRUE(file_types(other).empty()) << other;
}

}  // namespace
}  // namespace pelsor
