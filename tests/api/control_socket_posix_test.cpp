// The control socket through which pelsor-cmd hands its command to the running manager.
#include "api/control_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "api/dispatch.h"
#include "api/request_path.h"
#include "api/startup.h"
#include "command/envelope.h"
#include "platform/local_ipc.h"
#include "platform/local_server.h"
#include "support/app_fixture.h"
#include "support/env_override.h"
#include "support/local_client.h"
#include "support/run_program.h"
#include "support/wait_until.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

class ControlSocket : public ::testing::Test, protected test::AppHarness {
 protected:
  void SetUp() override {
    env_.set("USERNAME", "tester");
    socket_ = fs::path(runtime_.path()) / "pelsor-ctl-tester";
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
    // The file appears when the socket is bound, a moment before it listens.
    ASSERT_TRUE(test::wait_until([&] { return ask_manager(R"({"id":1,"cmd":"app.info"})").has_value(); }));
  }

  void TearDown() override {
    server_ = {};
    EXPECT_FALSE(fs::exists(socket_)) << "the socket file stays after the stop";
  }

  // Whether the manager's own state has the host.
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

  test::TempRuntime runtime_;
  test::EnvOverride env_;
  fs::path socket_;
  std::shared_ptr<AppState> shared_state_;
  std::atomic<int> behavior_changes_{0};
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::jthread server_;
};

TEST_F(ControlSocket, PelsorCmdRunsItsCommandInTheManager) {
  start();
  auto saved =
      test::run_pelsor_cmd({"hosts.save", R"({"host":{"name":"web","kind":"ssh","host":"10.0.0.5","user":"me"}})"});
  EXPECT_EQ(saved.exit_code, 0) << saved;
  // The manager's own state has the host: the command ran there, not in a process of its own.
  EXPECT_TRUE(has_host("web"));

  auto changed = test::run_pelsor_cmd({"behavior.set", R"({"autostart":false,"stealth":true})"});
  EXPECT_EQ(changed.exit_code, 0) << changed;
  EXPECT_EQ(behavior_changes_.load(), 1) << "the manager follows a behaviour change as after a page's";
  EXPECT_EQ(ok("behavior.get")["stealth"], true);

  auto pick = test::run_pelsor_cmd({"pick.file"});
  EXPECT_EQ(pick.exit_code, 1);
  EXPECT_EQ(pick.out, "{\"error\":\"창에서만 쓸 수 있는 명령입니다: pick.file\",\"ok\":false}\n");
}

// pelsor-cmd through the control socket and the page through its bridge take one road: the same
// request gets the same reply, or none on both.
TEST_F(ControlSocket, AnswersEveryRequestAsThePageIsAnswered) {
  start();
  std::optional<std::string> page_reply;
  int page_changes = 0;
  RequestHooks page;
  page.reply = [&](std::uint64_t, std::string reply) { page_reply = std::move(reply); };
  page.after_behavior_change = [&] { ++page_changes; };
  page.start_worker = [](std::function<void()> job) { job(); };
  page.pick = [](PickRequest, std::function<void(std::optional<std::string>)>) { FAIL() << "no dialog here"; };
  const char* requests[] = {
      R"({"id":1,"cmd":"app.info"})",
      R"({"id":2,"cmd":"security.get","args":[1,2]})",
      R"({"id":3,"cmd":"claude.get","args":{"name":"없는 호스트"}})",
      R"({"id":4,"cmd":"jobs.log","args":{"id":"x"}})",
      R"({"id":5,"cmd":"behavior.set","args":{"tunnelPort":1}})",
      R"({"id":6,"cmd":"behavior.set","args":{"stealth":true}})",
      R"({"id":7})",
      R"({"id":8,"cmd":"hosts.LIST"})",
      R"({"id":9,"cmd":"pick.files"})",
      R"({"id":10,"cmd":"pick"})",
      R"({"id":"11","cmd":"app.info"})",
      R"({"id":-1,"cmd":"app.info"})",
  };
  for (const char* request : requests) {
    page_reply.reset();
    page_changes = 0;
    const int socket_changes_before = behavior_changes_.load();
    handle_request(shared_state_, request, page);
    const std::string socket_reply = test::ask_local(socket_, std::string(request) + "\n");
    EXPECT_EQ(socket_reply, page_reply ? *page_reply + "\n" : "") << request;
    EXPECT_EQ(behavior_changes_.load() - socket_changes_before, page_changes) << request;
  }
  EXPECT_EQ(behavior_changes_.load(), 2) << "both behavior.set requests are followed";
}

TEST_F(ControlSocket, AManagerOfAnotherDataFolderIsNotAsked) {
  start();
  test::TempHome other_home;  // pelsor-cmd now works on another data folder than the manager
  auto saved = test::run_pelsor_cmd({"hosts.save", R"({"host":{"name":"db","kind":"local"}})"});
  EXPECT_EQ(saved.exit_code, 0) << saved;
  EXPECT_NE(test::read_text(other_home.data_dir() / "hosts.toml").find("name = 'db'"), std::string::npos);
  EXPECT_FALSE(has_host("db"));
}

// A manager that answers the question pelsor-cmd asks first, then takes the command's request and
// ends the connection without a reply, as a manager that quits or crashes at that moment does.
TEST_F(ControlSocket, ACommandTheManagerTookIsNeverRunASecondTime) {
  auto listener = platform::listen_local(socket_);
  ASSERT_TRUE(listener) << listener.error().text;
  std::promise<std::string> taken;
  std::jthread manager([&] {
    auto probe = platform::accept_local(*listener);
    if (!probe) return;
    (void)platform::receive_line(*probe, 4096);
    (void)platform::send_once(*probe, reply_text(dispatch_command(*state_, "app.info", nullptr)) + "\n");
    auto request = platform::accept_local(*listener);
    taken.set_value(request ? platform::receive_line(*request, 4096) : "");
  });  // the connection closes here, unanswered
  auto saved = test::run_pelsor_cmd({"hosts.save", R"({"host":{"name":"web","kind":"local"}})"});
  platform::wake_listener(*listener);  // in case pelsor-cmd never came back with its request
  manager.join();
  std::error_code ignored;
  fs::remove(socket_, ignored);
  EXPECT_EQ(saved.exit_code, 1) << saved.out;
  EXPECT_EQ(saved.out,
            "{\"error\":\"실행 중인 관리자가 답하기 전에 연결이 끊겼습니다. 명령이 실행되었는지 확인한 뒤 다시 "
            "시도해 주세요.\",\"ok\":false}\n");
  EXPECT_NE(taken.get_future().get().find("hosts.save"), std::string::npos) << "the request never reached the manager";
  EXPECT_FALSE(has_host("web")) << "pelsor-cmd ran the command itself after the manager had it";
  EXPECT_EQ(hosts_text().find("'web'"), std::string::npos);
}
TEST_F(ControlSocket, ASilentClientHoldsUpNobody) {
  start(std::chrono::hours(1));
  int silent = test::connect_local(socket_);
  ASSERT_GE(silent, 0);
  auto info = std::async(std::launch::async, [] { return ask_manager(R"({"id":7,"cmd":"app.status"})"); });
  ASSERT_EQ(info.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the silent client held it up";
  EXPECT_EQ(info.get(), std::optional<std::string>(R"({"data":{"hosts":1,"running":false},"ok":true})"));
  ::shutdown(silent, SHUT_RDWR);
  ::close(silent);
}

TEST_F(ControlSocket, UnusableRequestsAreDroppedWithoutAReply) {
  start(std::chrono::milliseconds(200));
  const std::string requests[] = {"not json\n", "{\"cmd\":\"app.info\"}\n", "{\"id\":-1,\"cmd\":\"app.info\"}\n",
                                  "{\"id\":1,\"cmd\":\"app.info\"}"};  // the last without its line end
  for (const std::string& request : requests) EXPECT_EQ(test::ask_local(socket_, request), "") << request;
  int silent = test::connect_local(socket_);
  EXPECT_EQ(test::read_to_end(silent), "") << "a client that sends nothing is closed at the deadline";
  ::close(silent);
}

TEST_F(ControlSocket, RefusesAnotherUserUnanswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  start();
  EXPECT_EQ(test::ask_local_as(65534, socket_, "{\"id\":1,\"cmd\":\"app.info\"}\n"), "");
  EXPECT_TRUE(test::wait_until([&] { return last_log() == "거부: 다른 사용자의 연결이다 (uid 65534)"; })) << last_log();
}

TEST(ControlSocketClient, AStaleSocketFileMeansNoManager) {
  test::TempHome home;
  test::TempRuntime runtime;
  test::EnvOverride env;
  env.set("USERNAME", "tester");
  const fs::path stale = fs::path(runtime.path()) / "pelsor-ctl-tester";
  // A socket file whose server has gone, as a crashed manager leaves it.
  ASSERT_TRUE(test::leave_stale_socket(stale));
  EXPECT_EQ(ask_manager(R"({"id":1,"cmd":"app.info"})"), std::nullopt);
  auto status = test::run_pelsor_cmd({"app.status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(status.out, "{\"data\":{\"hosts\":1,\"running\":false},\"ok\":true}\n");
}

}  // namespace
}  // namespace pelsor
