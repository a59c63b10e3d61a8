// Paths made from UTF-8 text on Windows: a user whose name is Korean gets the data folder in the
// home folder that USERPROFILE names, not in a folder named after the UTF-8 bytes read in the
// ANSI code page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "store/data_dir.h"
#include "store/hosts_file.h"
#include "support/env_override.h"
#include "support/run_program.h"
#include "support/temp_home.h"
#include "support/wine.h"
#include "util/path.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

class KoreanHome : public ::testing::Test {
 protected:
  void SetUp() override {
    korean_ = home_.path() / fs::path(u8"사용자 한글");
    fs::create_directories(korean_);
    env_.set("USERPROFILE", path_to_utf8(korean_));
    if (test::running_under_wine()) saved_wine_profile_ = test::set_wine_profile(path_to_utf8(korean_));
  }
  void TearDown() override {
    if (saved_wine_profile_) test::set_wine_profile(*saved_wine_profile_);
  }

  test::TempHome home_;
  test::EnvOverride env_;
  fs::path korean_;
  std::optional<std::string> saved_wine_profile_;
};

TEST_F(KoreanHome, DataFolderIsMadeInTheHomeThatUserProfileNames) {
  EXPECT_EQ(home_dir(), korean_);
  PreparedDataDir prepared = prepare_data_dir();
  EXPECT_TRUE(prepared.notes.empty());
  EXPECT_EQ(prepared.dir, korean_ / ".pelsor");
  EXPECT_TRUE(test::read_text(korean_ / ".pelsor" / "hosts.toml").starts_with(kHostsHeader));
  // Only the Korean folder exists beside the home's own entries: nothing under a garbled name.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(home_.path())) entries += entry.path() == korean_ ? 1 : 100;
  EXPECT_EQ(entries, 1u);
}

TEST_F(KoreanHome, LocalAppFolderWithoutItsVariableIsInTheHomesAppData) {
  ASSERT_FALSE(platform::env_var("LOCALAPPDATA"));
  EXPECT_EQ(local_app_dir(), korean_ / "AppData" / "Local" / "Pelsor");
}

TEST_F(KoreanHome, PelsorCmdWritesIntoTheKoreanHome) {
  auto listed = test::run_pelsor_cmd({"hosts.list"});
  EXPECT_EQ(listed.exit_code, 0) << listed;
  EXPECT_TRUE(listed.out.starts_with(R"({"data":{"error":null,"hosts":[)")) << listed;
  EXPECT_TRUE(test::read_text(korean_ / ".pelsor" / "hosts.toml").starts_with(kHostsHeader));
  auto info = nlohmann::json::parse(test::run_pelsor_cmd({"app.info"}).out);
  EXPECT_EQ(info["data"]["dataDir"], path_to_utf8(korean_ / ".pelsor")) << info;
}

}  // namespace
}  // namespace pelsor
