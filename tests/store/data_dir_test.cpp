#include "store/data_dir.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "store/hosts_file.h"
#include "support/temp_home.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

TEST(DataDir, HomeFollowsUserProfileThenHome) {
  test::TempHome home;
  EXPECT_EQ(home_dir(), home.path());
  platform::set_env_var("USERPROFILE", "");  // set but empty still counts
  EXPECT_EQ(home_dir(), fs::path(""));
  platform::set_env_var("USERPROFILE", std::nullopt);
  platform::set_env_var("HOME", std::nullopt);
  EXPECT_EQ(home_dir(), fs::path("."));
}

TEST(DataDir, CreatesFolderWithDefaultHosts) {
  test::TempHome home;
  auto prepared = prepare_data_dir();
  EXPECT_EQ(prepared.dir, home.data_dir());
  EXPECT_TRUE(prepared.notes.empty());
  std::string text = test::read_text(home.data_dir() / "hosts.toml");
  EXPECT_TRUE(text.starts_with(kHostsHeader));
  EXPECT_NE(text.find("this-pc"), std::string::npos);
}

TEST(DataDir, ExistingFolderWinsAndLegacyIsUntouched) {
  test::TempHome home;
  fs::create_directories(home.data_dir());
  fs::create_directories(home.path() / ".pelsory");
  auto prepared = prepare_data_dir();
  EXPECT_EQ(prepared.dir, home.data_dir());
  EXPECT_TRUE(prepared.notes.empty());
  EXPECT_FALSE(fs::exists(home.data_dir() / "hosts.toml"));
  EXPECT_TRUE(fs::is_directory(home.path() / ".pelsory"));
  EXPECT_FALSE(fs::is_symlink(home.path() / ".pelsory"));
}

TEST(DataDir, PlainFileCountsAsExisting) {
  test::TempHome home;
  test::write_text(home.data_dir(), "not a folder");
  auto prepared = prepare_data_dir();
  EXPECT_EQ(prepared.dir, home.data_dir());
  EXPECT_TRUE(prepared.notes.empty());
}

TEST(DataDir, FolderThatCannotBeMadeGivesNote) {
  test::TempHome home;
  fs::path file_home = home.path() / "file-home";
  test::write_text(file_home, "x");
  platform::set_env_var("USERPROFILE", file_home.string());
  auto prepared = prepare_data_dir();
  EXPECT_EQ(prepared.dir, file_home / ".pelsor");
  ASSERT_EQ(prepared.notes.size(), 1u);
  EXPECT_TRUE(prepared.notes[0].starts_with(".pelsor 폴더를 만들지 못했다: ")) << prepared.notes[0];
}

}  // namespace
}  // namespace pelsor
