#include "platform/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/env_override.h"
#include "support/temp_home.h"

namespace pelsor::platform {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class PrivateFolder : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_ = test::make_temp_dir("pelsor-private");
};

TEST_F(PrivateFolder, CreatesOrTightensOurOwnFolder) {
  fs::path fresh = base_ / "fresh";
  ASSERT_TRUE(prepare_private_folder(fresh).has_value());
  EXPECT_EQ(mode_of(fresh), 0700u);

  fs::path loose = base_ / "loose";
  fs::create_directory(loose);
  fs::permissions(loose, fs::perms::all);
  ASSERT_TRUE(prepare_private_folder(loose).has_value());
  EXPECT_EQ(mode_of(loose), 0700u);
}

TEST_F(PrivateFolder, RefusesWhatIsNotOurFolder) {
  fs::path target = base_ / "target";
  fs::create_directory(target);
  fs::path link = base_ / "link";
  fs::create_directory_symlink(target, link);
  EXPECT_EQ(prepare_private_folder(link).error().code, ENOTDIR);

  fs::path file = base_ / "file";
  test::write_text(file, "");
  EXPECT_EQ(prepare_private_folder(file).error().code, ENOTDIR);

  EXPECT_EQ(prepare_private_folder(base_ / "no" / "parent").error().code, ENOENT);

  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  fs::path planted = base_ / "planted";
  fs::create_directory(planted);
  fs::permissions(planted, fs::perms::owner_all);
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  EXPECT_EQ(prepare_private_folder(planted).error().code, EACCES);
}

TEST(UserTempDir, PrefersTheRuntimeFolderThenTmpdir) {
  test::EnvOverride env;
  env.set("XDG_RUNTIME_DIR", "/run/user/7");
  env.set("TMPDIR", "/var/tmp/me");
  EXPECT_EQ(user_temp_dir(), "/run/user/7");
  EXPECT_EQ(runtime_dir(), "/run/user/7");
  env.set("XDG_RUNTIME_DIR", "");
  EXPECT_EQ(user_temp_dir(), "/var/tmp/me");
  EXPECT_EQ(runtime_dir(), fs::path("/tmp") / ("pelsor-" + std::to_string(::getuid())));
  env.unset("TMPDIR");
  EXPECT_EQ(user_temp_dir(), "/tmp");
}

}  // namespace
}  // namespace pelsor::platform
