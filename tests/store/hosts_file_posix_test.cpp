// Writing hosts.toml where the test needs what only POSIX systems give it: a file size limit that
// makes a write fail half-way, and symbolic links made by any user.
#include <gtest/gtest.h>

#include <set>

#include "store/data_lock.h"
#include "store/hosts_file.h"
#include "support/file_size_limit.h"
#include "support/temp_home.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(HostsFile, WriteKeepsBackupAndTheOldFileOnFailure) {
  test::TempHome home;
  fs::path path = home.path() / "d" / "hosts.toml";
  auto lock = DataFolderLock::take(path.parent_path());
  ASSERT_TRUE(lock);
  ASSERT_TRUE(write_hosts_file(*lock, path, default_hosts_document(), true));
  EXPECT_FALSE(fs::exists(path.string() + ".bak"));  // nothing to back up yet
  std::string first = test::read_text(path);
  EXPECT_TRUE(first.starts_with(kHostsHeader));

  auto changed = default_hosts_document();
  changed.hosts[0].name = "renamed";
  ASSERT_TRUE(write_hosts_file(*lock, path, changed, true));
  EXPECT_EQ(test::read_text(path.string() + ".bak"), first);

  // A disk that fills up mid-write (a file size limit works even for root): the write fails
  // with its message and the old file stays whole.
  {
    test::FileSizeLimit limit(100);
    auto failed = write_hosts_file(*lock, path, default_hosts_document(), false);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("쓰기 실패: ")) << failed.error();
  }
  EXPECT_NE(test::read_text(path).find("renamed"), std::string::npos);
  EXPECT_EQ(names_in(path.parent_path()), (std::set<std::string>{"hosts.toml", "hosts.toml.bak", "settings.lock"}));
}

TEST(HostsFile, WriteReplacesWhatAKilledWriterLeftBehind) {
  test::TempHome home;
  fs::path folder = home.path() / "d";
  fs::path path = folder / "hosts.toml";
  test::write_text(path, "[[host]]\nname = 'old'\n");
  // A writer killed mid-way leaves its half-written temporary files; one of them is even a
  // link, whose target must not be written through.
  test::write_text(folder / ".hosts.toml.tmp", "[[host]]\nna");
  test::write_text(home.path() / "elsewhere", "untouched");
  fs::create_symlink(home.path() / "elsewhere", folder / ".hosts.toml.bak.tmp");

  auto lock = DataFolderLock::take(folder);
  ASSERT_TRUE(lock);
  ASSERT_TRUE(write_hosts_file(*lock, path, default_hosts_document(), true));
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"hosts.toml", "hosts.toml.bak", "settings.lock"}));
  EXPECT_EQ(test::read_text(path.string() + ".bak"), "[[host]]\nname = 'old'\n");
  EXPECT_TRUE(test::read_text(path).starts_with(kHostsHeader));
  EXPECT_EQ(test::read_text(home.path() / "elsewhere"), "untouched");
}

TEST(HostsFile, WriteThroughSymbolicLinkReplacesTheTarget) {
  test::TempHome home;
  fs::path real = home.path() / "real.toml";
  fs::path link = home.path() / "hosts.toml";
  test::write_text(real, "");
  fs::create_symlink(real, link);
  auto lock = DataFolderLock::take(home.path());
  ASSERT_TRUE(lock);
  ASSERT_TRUE(write_hosts_file(*lock, link, default_hosts_document(), false));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(test::read_text(real).starts_with(kHostsHeader));
}

}  // namespace
}  // namespace pelsor
