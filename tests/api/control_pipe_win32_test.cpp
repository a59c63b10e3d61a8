// The control pipe as Windows serves it: pelsor-cmd.exe sends its request only to a pipe whose
// server runs as this user, and the pipe's server holds under abuse as the socket does on Linux.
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
#include "support/run_program.h"
#include "support/wait_until.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppStatus = R"({"data":{"hosts":1,"running":false},"ok":true})";

class ControlPipe : public ::testing::Test, protected test::AppHarness {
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
TEST_F(ControlPipe, PelsorCmdRunsItsCommandInAManagerOfThisUser) {
  start();
  auto changed = test::run_pelsor_cmd({"behavior.set", R"({"stealth":true})"});
  EXPECT_EQ(changed.exit_code, 0) << changed;
  EXPECT_EQ(behavior_changes_.load(), 1) << "the command did not run in the manager";
}

TEST_F(ControlPipe, AClientTricklingItsRequestIsDisconnectedAtTheRequestsDeadline) {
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

// More than the pipe's buffers hold, and more than the limit: the reply says so, and reaches the
// client although it was still writing when the server stopped reading.
TEST_F(ControlPipe, ARequestOverTheLimitIsToldSo) {
  start();
  const std::string request = R"({"id":1,"cmd":"hosts.save","args":{"host":{"name":"big","description":")" +
                              std::string(std::size_t{5} * 1024 * 1024, 'x') + "\"}}}";
  EXPECT_EQ(ask_manager(request),
            std::optional<std::string>(
                "{\"error\":\"요청이 너무 큽니다 (최대 4 MiB). 명령은 실행되지 않았습니다.\",\"ok\":false}"));
  EXPECT_FALSE(has_host("big"));
  EXPECT_EQ(ask_manager(R"({"id":7,"cmd":"app.status"})"), std::optional<std::string>(kAppStatus));
}

TEST_F(ControlPipe, TheConnectionBeyondThirtyTwoIsToldTheManagerIsBusy) {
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
