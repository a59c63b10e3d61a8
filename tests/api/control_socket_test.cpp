// The control socket (a named pipe on Windows) under abuse, the same on both systems: a request's
// one deadline, the size limit told in words, the busy reply beyond 32 connections; and pelsor-cmd
// reaches a manager of this user (on Windows after checking the pipe's server account).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "api/control_socket.h"
#include "platform/local_ipc.h"
#include "platform/local_server.h"
#include "store/runtime_folder.h"
#include "support/app_fixture.h"
#include "support/env_override.h"
#include "support/run_program.h"
#include "support/wait_until.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppStatus = R"({"data":{"hosts":1,"running":false},"ok":true})";

class ControlDoor : public ::testing::Test, protected test::AppHarness {
 protected:
  void SetUp() override {
    load();
    shared_state_ = std::shared_ptr<AppState>(state_.get(), [](AppState*) {});
  }

  void start(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    ControlServerOptions options;
    options.state = shared_state_;
    options.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
    };
    options.after_behavior_change = [this] { ++behavior_changes_; };
    options.receive_deadline = deadline;
    server_ = start_control_server(options);
    ASSERT_TRUE(test::wait_until([&] { return ask_manager(R"({"id":1,"cmd":"app.info"})").has_value(); }));
  }

  bool has_host(const std::string& name) {
    const json listed = ok("hosts.list");
    for (const json& host : listed["hosts"])
      if (host["name"] == name) return true;
    return false;
  }

  std::string last_log() {
    std::lock_guard lock(log_mutex_);
    return log_.empty() ? "" : log_.back();
  }

  test::TempRuntime runtime_;  // the socket's folder on Linux; Windows names a pipe
  const fs::path pipe_ = socket_folder() / control_socket_name();
  std::shared_ptr<AppState> shared_state_;
  std::atomic<int> behavior_changes_{0};
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::jthread server_;
};

// The check of the server's account passes for our own server (the same user), and the request
// flows: the manager follows the behaviour change, which it sees only for requests it served.
// (Wine runs every process as one user and lets any process open any pipe: a pipe of another
// account, or one that refuses us, cannot be made here.)
TEST_F(ControlDoor, PelsorCmdRunsItsCommandInAManagerOfThisUser) {
  start();
  auto changed = test::run_pelsor_cmd({"behavior.set", R"({"stealth":true})"});
  EXPECT_EQ(changed.exit_code, 0) << changed;
  EXPECT_EQ(behavior_changes_.load(), 1) << "the command did not run in the manager";
}

TEST_F(ControlDoor, AClientTricklingItsRequestIsCutOffAtTheRequestsDeadline) {
  start(std::chrono::milliseconds(300));
  auto slow = platform::connect_local(pipe_);
  ASSERT_TRUE(slow) << slow.error().text;
  // A bound for the test only: served per read, the client would be kept for ever.
  constexpr int kMostBytes = 3000;
  int sent = 0;
  while (sent < kMostBytes && platform::send_once(*slow, "{")) {
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LT(sent, kMostBytes) << "the server still read the trickling request";
  EXPECT_EQ(ask_manager(R"({"id":7,"cmd":"app.status"})"), std::optional<std::string>(kAppStatus));
}

// At the limit a request is served; beyond it the reply says so. 5 MiB is more than the socket's
// buffers hold: the reply reaches the client although it was still sending when the server
// stopped reading.
TEST_F(ControlDoor, ARequestOverTheLimitIsToldSoAndOneAtTheLimitIsServed) {
  start();
  const std::string too_large =
      "{\"error\":\"요청이 너무 큽니다 (최대 4 MiB). 명령은 실행되지 않았습니다.\",\"ok\":false}";
  const std::string head = R"({"id":3,"cmd":"app.status","args":{"pad":")";
  const std::string tail = "\"}}\n";
  const std::size_t limit = std::size_t{4} * 1024 * 1024;
  struct Case {
    std::size_t size;  // with the line end
    std::string reply;
  };
  for (const Case& c : {Case{limit, kAppStatus}, Case{limit + 1, too_large}, Case{5 * limit / 4, too_large}}) {
    const std::string request = head + std::string(c.size - head.size() - tail.size(), 'x') + tail;
    EXPECT_EQ(ask_manager(request), std::optional<std::string>(c.reply)) << c.size;
  }
  EXPECT_EQ(ask_manager(R"({"id":7,"cmd":"app.status"})"), std::optional<std::string>(kAppStatus));
}

TEST_F(ControlDoor, TheConnectionBeyondThirtyTwoIsToldTheManagerIsBusy) {
  start(std::chrono::hours(1));
  std::vector<platform::LocalSocket> silent;
  for (int i = 0; i < platform::kMaxConnections; ++i) {
    auto connection = platform::connect_local(pipe_);
    ASSERT_TRUE(connection) << i << ": " << connection.error().text;
    silent.push_back(std::move(*connection));
  }
  const std::string busy =
      "{\"error\":\"실행 중인 관리자가 동시에 받을 수 있는 연결(32개)이 모두 쓰이고 있습니다. 명령은 실행되지 "
      "않았습니다. 잠시 뒤 다시 시도해 주세요.\",\"ok\":false}\n";
  auto saved = test::run_pelsor_cmd({"hosts.save", R"({"host":{"name":"web","kind":"local"}})"});
  EXPECT_EQ(saved.exit_code, 1) << saved;
  EXPECT_EQ(saved.out, busy);
  EXPECT_FALSE(has_host("web"));
  EXPECT_TRUE(last_log().starts_with("거부: 동시 연결이 32개를 넘었다")) << last_log();
  silent.pop_back();
  test::ProgramResult again;
  EXPECT_TRUE(test::wait_until([&] {
    again = test::run_pelsor_cmd({"hosts.save", R"({"host":{"name":"web","kind":"local"}})"});
    return again.exit_code == 0;
  })) << again;
  EXPECT_TRUE(has_host("web"));
}

}  // namespace
}  // namespace pelsor
