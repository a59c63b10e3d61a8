// Where this user's sockets and instance lock live when the shared-/tmp fallback is taken.
#include "store/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/env_override.h"
#include "support/temp_home.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

TEST(SocketFolder, AFallbackFolderOfAnotherUserIsRefusedForOneInTheDataFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  test::TempHome home;
  test::EnvOverride env;
  env.unset("XDG_RUNTIME_DIR");
  const fs::path fallback = "/tmp/pelsor-" + std::to_string(::getuid());
  if (fs::exists(fs::symlink_status(fallback))) GTEST_SKIP() << fallback << " exists already";
  // Another user made the fallback's name first.
  ASSERT_TRUE(fs::create_directory(fallback));
  ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);

  std::vector<std::string> log;
  auto folder = prepare_socket_folder([&](const std::string& line) { log.push_back(line); });
  const fs::path own = home.data_dir() / "run";
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_EQ(*folder, own);
  struct stat st{};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "실행 폴더가 다른 사용자의 것이라 쓰지 않는다: " + fallback.string() + " → " + own.string());
  EXPECT_EQ(socket_folder(), own) << "clients look where the services are";

  fs::remove(fallback);
  EXPECT_EQ(socket_folder(), fallback);
  auto ours = prepare_socket_folder({});
  ASSERT_TRUE(ours);
  EXPECT_EQ(*ours, fallback);
  fs::remove(fallback);
}

}  // namespace
}  // namespace pelsor
