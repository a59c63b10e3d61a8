// "Restart now" ends the tunnel's ssh and starts the next one without the back-off, through the
// real supervisor with a stand-in ssh.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/process.h"
#include "support/app_fixture.h"
#include "support/path_env.h"
#include "support/wait_until.h"
#include "tunnel/tunnel.h"

namespace pelsor {
namespace {

using namespace std::chrono_literals;

class RestartNow : public test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // An unusual remote port: the supervisor's clean-up ends other ssh clients with the same forward.
    write_hosts("[[host]]\nname = 'gw'\nkind = 'ssh'\nhost = 'gw.example'\nuser = 'me'\n");
    load(supervisor_thread_launcher());
    // Long enough that only a restart can start the next ssh within the test.
    state_->tunnel->backoff = 1h;
  }
  void TearDown() override { ok("behavior.set", R"({"tunnel":false})"); }

  std::size_t ssh_runs() const {
    const std::string log = log_text("tunnel.log");
    std::size_t count = 0;
    for (auto at = log.find("ssh 실행("); at != std::string::npos; at = log.find("ssh 실행(", at + 1)) ++count;
    return count;
  }

  // The stand-in runs (true), or it has ended and the supervisor waits out its back-off (false).
  bool reached(bool running) {
    std::lock_guard lock(state_->tunnel->mutex);
    return running ? state_->tunnel->ssh_process != nullptr : state_->tunnel->status_word == "다시 연결 대기";
  }

  test::OnlyFolderOnPath path_;
};

TEST_F(RestartNow, EndsTheRunningSshOrTheWaitAndStartsTheNextAtOnce) {
  struct Case {
    const char* name;
    const char* ssh;  // the stand-in's script
    bool running;     // the state it reaches by itself: running, or waiting to reconnect
  } cases[] = {
      {"running", "#!/bin/sh\nexec /bin/sleep 600\n", true},
      {"waiting", "#!/bin/sh\necho 'Connection refused' >&2\nexit 255\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_program(path_.folder() / "ssh", c.ssh);
    ok("behavior.set", R"({"tunnel":true,"tunnelVia":"gw","tunnelPort":41873})");
    ASSERT_TRUE(test::wait_until([&] { return ssh_runs() == 1 && reached(c.running); })) << log_text("tunnel.log");
    std::shared_ptr<platform::ChildProcess> first;
    {
      std::lock_guard lock(state_->tunnel->mutex);
      first = state_->tunnel->ssh_process;
    }

    restart_tunnel_now(state_->tunnel, "시험");
    EXPECT_TRUE(test::wait_until([&] { return ssh_runs() == 2; })) << log_text("tunnel.log");
    EXPECT_NE(log_text("tunnel.log").find("터널 다시 연결: 시험\n"), std::string::npos);
    if (first) {
      EXPECT_NE(::kill(static_cast<pid_t>(first->pid()), 0), 0) << "the replaced ssh still runs";
    }
    ok("behavior.set", R"({"tunnel":false})");
    std::filesystem::remove(home_.data_dir() / "tunnel.log");
  }
}

TEST_F(RestartNow, DoesNothingWhileTheTunnelIsOff) {
  restart_tunnel_now(state_->tunnel, "시험");
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "tunnel.log"));
  std::lock_guard lock(state_->tunnel->mutex);
  EXPECT_FALSE(state_->tunnel->restart_requested);
}

}  // namespace
}  // namespace pelsor
