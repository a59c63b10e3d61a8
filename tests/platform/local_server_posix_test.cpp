// A local server whose accept keeps failing: it says so once and keeps its socket until the stop.
#include "platform/local_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "support/env_override.h"
#include "support/wait_until.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

TEST(LocalServer, AFailingAcceptIsLoggedOnceAndTriedAgainUntilTheStop) {
  test::TempRuntime runtime;
  const fs::path path = fs::path(runtime.path()) / "server";
  auto listener = platform::listen_local(path);
  ASSERT_TRUE(listener) << listener.error().text;
  std::mutex mutex;
  std::vector<std::string> lines;
  platform::LocalServerHooks hooks;
  hooks.log = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  };
  hooks.serve = [](platform::LocalSocket) {};
  std::atomic<bool> returned{false};
  std::jthread server([&](const std::stop_token& stop) {
    platform::serve_local_connections(*listener, hooks, stop);
    returned = true;
  });
  // Shut down under the server, the listener fails every accept from now on (EINVAL), as one
  // without a descriptor to spare fails them for a while.
  platform::wake_listener(*listener);
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lock(mutex);
    return !lines.empty();
  }));
  EXPECT_FALSE(returned.load()) << "the server gave up at the first failed accept";
  EXPECT_TRUE(fs::exists(path));
  server.request_stop();
  server.join();
  std::lock_guard lock(mutex);
  EXPECT_EQ(lines,
            std::vector<std::string>{"연결을 받지 못했다: Invalid argument (os error 22) (잠시 뒤 다시 받는다)"});
}

}  // namespace
}  // namespace pelsor
