// The data folders under the XDG rules, and the move of the legacy folder with its symbolic link.
#include <gtest/gtest.h>

#include <cstdlib>

#include "store/data_dir.h"
#include "support/temp_home.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

TEST(DataDir, LocalAppDirOnLinux) {
  test::TempHome home;
  EXPECT_EQ(local_app_dir(), home.path() / ".local/share/pelsor");
  setenv("XDG_DATA_HOME", "/x", 1);
  EXPECT_EQ(local_app_dir(), fs::path("/x/pelsor"));
  setenv("LOCALAPPDATA", "/l", 1);
  EXPECT_EQ(local_app_dir(), fs::path("/l/Pelsor"));
}

TEST(DataDir, LocalCacheDirOnLinux) {
  test::TempHome home;
  struct Case {
    const char* xdg_cache_home;  // nullptr: unset
    fs::path expected;
  };
  for (const Case& c :
       {Case{nullptr, home.path() / ".cache/pelsor"}, Case{"/c", "/c/pelsor"},
        Case{"relative/cache", home.path() / ".cache/pelsor"}, Case{"", home.path() / ".cache/pelsor"}}) {
    if (c.xdg_cache_home)
      setenv("XDG_CACHE_HOME", c.xdg_cache_home, 1);
    else
      unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(local_cache_dir(), c.expected) << (c.xdg_cache_home ? c.xdg_cache_home : "unset");
  }
}

TEST(DataDir, LegacyFolderIsMovedAndLinked) {
  test::TempHome home;
  test::write_text(home.path() / ".pelsory" / "hosts.toml", "# mine\n");
  auto prepared = prepare_data_dir();
  EXPECT_EQ(prepared.dir, home.data_dir());
  EXPECT_TRUE(prepared.notes.empty());
  EXPECT_EQ(test::read_text(home.data_dir() / "hosts.toml"), "# mine\n");  // not rewritten
  EXPECT_TRUE(fs::is_symlink(home.path() / ".pelsory"));
  EXPECT_EQ(test::read_text(home.path() / ".pelsory" / "hosts.toml"), "# mine\n");
}

TEST(DataDir, FailedMoveKeepsLegacyFolderWithNote) {
  // A dangling link named .pelsor does not count as existing, and a folder cannot be renamed over it.
  test::TempHome home;
  fs::create_directories(home.path() / ".pelsory");
  fs::create_symlink(home.path() / "gone", home.data_dir());
  auto prepared = prepare_data_dir();
  EXPECT_EQ(prepared.dir, home.path() / ".pelsory");
  ASSERT_EQ(prepared.notes.size(), 1u);
  EXPECT_TRUE(prepared.notes[0].starts_with(".pelsory 를 .pelsor 로 옮기지 못했다: ")) << prepared.notes[0];
  EXPECT_NE(prepared.notes[0].find("(os error 20)"), std::string::npos) << prepared.notes[0];
  EXPECT_TRUE(fs::is_directory(home.path() / ".pelsory"));
}

}  // namespace
}  // namespace pelsor
