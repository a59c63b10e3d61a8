// The holder script as the server runs it, here on this machine against listeners of the test's
// own: through ss, and through /proc where ss does not work.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

#include "platform/process.h"
#include "proc/runner.h"
#include "support/process_facts.h"
#include "support/tcp.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "tunnel/takeover.h"

namespace pelsor {
namespace {

using test::start_ticks;
using test::this_boot;

namespace fs = std::filesystem;

// A program that listens on a loopback port until it is ended, run under the file name `name`
// (the process name the script sees): a copy of perl.
class Listener {
 public:
  Listener(const fs::path& folder, const std::string& name, int port) {
    const fs::path program = folder / name;
    if (!fs::exists(program)) fs::copy_file("/usr/bin/perl", program);
    platform::SpawnRequest request;
    request.program = program.string();
    request.args = test::perl_listener_args(port);
    request.capture_stdout = request.capture_stderr = false;
    request.kill_with_parent = true;
    auto started = platform::spawn_process(request);
    if (started) child_ = std::move(*started);
  }
  ~Listener() {
    if (child_) child_->kill();
  }
  platform::ChildProcess* child() { return child_.get(); }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
};

// Who a holder is; its age moves on between two looks.
std::tuple<std::uint32_t, std::uint64_t, std::uint32_t, std::string> identity(const ForwardHolder& holder) {
  return {holder.pid, holder.start, holder.uid, holder.name};
}

class HolderScript : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::make_temp_dir("pelsor-holder");
    // Where ss is missing or too old for -H, the script must find the holder through /proc.
    fs::create_directories(folder_ / "no-ss");
    test::write_text(folder_ / "no-ss" / "ss", "#!/bin/sh\necho 'ss: unknown option' >&2\nexit 1\n");
    fs::permissions(folder_ / "no-ss" / "ss", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs the remote command of the holder ssh as the server's login shell would.
  HolderReply run(bool with_ss, int port, const std::vector<OwnSession>& recorded = {}) {
    TunnelConfig config{"h", "u", "", 22, static_cast<std::uint16_t>(port), 1, false};
    const std::string command = holder_ssh_args(config, {}, recorded).back();
    ExtraEnv env;
    if (!with_ss) env.push_back({"PATH", (folder_ / "no-ss").string() + ":/usr/bin:/bin"});
    ProcessOutcome outcome = run_capture("sh", {"-c", command}, env);
    EXPECT_EQ(outcome.exit_code, 0) << outcome_detail(outcome);
    auto reply = parse_holder_reply(outcome.stdout_text);
    EXPECT_TRUE(reply) << (reply ? "" : reply.error()) << "\n" << outcome_detail(outcome);
    return reply.value_or(HolderReply{});
  }

  fs::path folder_;
};

TEST_F(HolderScript, EndsOnlyARecordedSshdOfThisAccountAndThisBoot) {
  struct Case {
    const char* name;
    std::int64_t start_offset;  // added to the holder's real start time in the record
    bool other_boot;
    bool ended;
  };
  const Case cases[] = {
      {"sshd", 0, false, true},      {"sshd-session", 0, false, true},
      {"sshd", 1, false, false},  // same pid, started at another time: a recycled process id
      {"sshd", 0, true, false},   // same pid and start time, but before the server rebooted
      {"listener", 0, false, false}, {"sshd-x", 0, false, false},
  };
  for (bool with_ss : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(with_ss ? "ss, " : "/proc, ") + c.name + " offset " + std::to_string(c.start_offset) +
                   (c.other_boot ? ", other boot" : ""));
      const int port = test::free_tcp_port();
      Listener listener(folder_, c.name, port);
      ASSERT_TRUE(listener.child());
      ASSERT_TRUE(test::wait_until([&] { return test::accepts_connections(port); }));

      HolderReply seen = run(with_ss, port);
      ASSERT_EQ(seen.kind, HolderReply::Kind::holder);
      EXPECT_EQ(seen.holder.pid, listener.child()->pid());
      EXPECT_EQ(seen.holder.name, c.name);
      EXPECT_EQ(seen.holder.uid, seen.holder.own_uid);
      EXPECT_TRUE(seen.ended.empty());

      // An unrelated recorded session beside it changes nothing.
      const std::vector<OwnSession> recorded{
          {1, 1, this_boot(), seen.holder.uid, "sshd"},
          {seen.holder.pid, seen.holder.start + c.start_offset,
           c.other_boot ? "00000000-0000-0000-0000-000000000000" : this_boot(), seen.holder.uid, "sshd"}};
      HolderReply taken = run(with_ss, port, recorded);
      ASSERT_EQ(taken.kind, HolderReply::Kind::holder);
      EXPECT_EQ(identity(taken.holder), identity(seen.holder));
      EXPECT_EQ(taken.ended, c.ended ? std::vector<std::uint32_t>{seen.holder.pid} : std::vector<std::uint32_t>{});
      if (c.ended) {
        auto status = listener.child()->wait();
        EXPECT_EQ(status.value_or(-1), 128 + 15);  // asked to end, not killed
        EXPECT_EQ(run(with_ss, port).kind, HolderReply::Kind::free);
      } else {
        EXPECT_TRUE(test::accepts_connections(port));
        EXPECT_EQ(identity(run(with_ss, port).holder), identity(seen.holder));
      }
    }
  }
}

TEST_F(HolderScript, APortNobodyHoldsIsFree) {
  const int port = test::free_tcp_port();
  for (bool with_ss : {true, false}) EXPECT_EQ(run(with_ss, port).kind, HolderReply::Kind::free);
}

// The tunnel's remote command, run here under a shell named as sshd names its session processes,
// with a login shell between them as on a server: it names that process, then waits on its input
// and ends with it.
TEST_F(HolderScript, TheSessionCommandNamesItsSshdAncestorAndEndsWithItsInput) {
  const fs::path session_shell = folder_ / "sshd-session";
  fs::copy_file("/bin/sh", session_shell);
  platform::SpawnRequest request;
  request.program = session_shell.string();
  // "; :" keeps the session shell from replacing itself with the last command.
  request.args = {"-c", "sh -c \"$0\"; :", tunnel_session_command()};
  request.hold_stdin_open = true;
  auto started = platform::spawn_process(request);
  ASSERT_TRUE(started) << started.error().text;
  platform::ChildProcess& child = **started;

  std::mutex mutex;
  std::string said;
  std::thread reader([&] {
    auto output = child.read_all({.on_stdout =
                                      [&](std::string_view piece) {
                                        std::lock_guard lock(mutex);
                                        said += piece;
                                      },
                                  .limit = SIZE_MAX});
    EXPECT_TRUE(output);
  });
  auto line = [&]() -> std::optional<SessionLine> {
    std::lock_guard lock(mutex);
    if (!said.ends_with('\n')) return std::nullopt;
    return parse_session_line(said);
  };
  EXPECT_TRUE(test::wait_until([&] { return line().has_value(); })) << said;
  const auto named = line();
  ASSERT_TRUE(named && named->session) << said;
  EXPECT_EQ(*named->session,
            (OwnSession{child.pid(), start_ticks(child.pid()), this_boot(), ::getuid(), "sshd-session"}));

  // It waits while its input stays open, and ends by itself, cleanly, once it closes.
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(child.pid())));
  child.close_input();
  reader.join();
  EXPECT_EQ(child.wait().value_or(-1), 0);
}

}  // namespace
}  // namespace pelsor
