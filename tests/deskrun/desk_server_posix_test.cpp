/*
 * Runs serve_desk on a thread and talks to it over a real Unix domain socket. A client sends one
 * request and reads until the server closes: PING is answered with the version, and RUN either
 * starts run.sh from an accepted folder or returns an ERR line whose reason also goes to the log.
 * The tests watch the server through its replies, the collected log and the DeskStatus it updates.
 * A server has to be stopped and joined before another can take over the same socket name.
 */
#include "deskrun/desk_server.h"

#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "deskrun/first_line_cases.h"
#include "support/env_override.h"
#include "support/local_client.h"
#include "support/run_program.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;
using test::connect_local;
using test::EnvOverride;
using test::kPong;
using test::read_to_end;
using test::wait_until;

// The log text expected for a foreign connection spells this uid out, so the two must change
// together.
constexpr uid_t kNobody = 65534;

class DeskPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("USERNAME", "tester");
    socket_ = runtime_ / "pelsor-desk-tester";
    server_ = start_server(status_);
    // Both are awaited because tests use the socket path at once and read status_ without waiting
    // for it.
    ASSERT_TRUE(wait_until([&] { return status_.ready.load() && fs::exists(socket_); }));
  }

  // Joining a thread that is not joinable throws, so a test that stops server_ has to start
  // another before it ends.
  void TearDown() override {
    server_.request_stop();
    server_.join();
  }

  std::jthread start_server(DeskStatus& status, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    DeskServerOptions options;
    options.receive_deadline = deadline;
    // Called from the server's side while the test thread reads the entries, hence the mutex here
    // and the copy returned by log().
    options.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
    };
    options.status = &status;
    // Failed set-ups are retried after this pause, so a short one keeps the tests that wait for a
    // retry quick.
    options.retry_pause = std::chrono::milliseconds(20);
    // The options are captured by value because the local is gone when this returns. The status
    // pointer and the fixture inside them are not copied and must outlive the thread.
    return std::jthread([options](std::stop_token stop) { serve_desk(options, stop); });
  }

  // Sends the bytes, ends the sending side and returns everything the server wrote back.
  std::string ask(std::string_view request) { return test::ask_local(socket_, request); }

  std::vector<std::string> log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  // A run folder in the temporary folder with a script that leaves a mark when it runs.
  fs::path make_run_folder(const std::string& name, fs::path* mark = nullptr) {
    fs::path folder = runtime_ / name;
    fs::create_directory(folder);
    // Set explicitly so that the umask cannot decide whether the folder passes the permission
    // rule.
    fs::permissions(folder, fs::perms::owner_all);
    fs::path marker = runtime_ / (name + ".ran");
    // Written beside it and renamed: the mark appears whole, never as the empty file the shell's
    // redirection makes first.
    test::write_text(folder / "run.sh", "echo ran > '" + marker.string() + ".tmp' && mv '" + marker.string() +
                                            ".tmp' '" + marker.string() + "'\n");
    // There is no execute bit, yet this script is accepted and run, so it has to be started
    // through a shell and not executed directly.
    fs::permissions(folder / "run.sh", fs::perms::owner_read | fs::perms::owner_write);
    if (mark) *mark = marker;
    return folder;
  }

  // Order matters in these members: runtime_ is initialised from temp_runtime_, and server_ comes
  // last so that it is destroyed, and thereby joined, before the log, mutex and status it uses.
  test::TempRuntime temp_runtime_;
  EnvOverride env_;
  fs::path runtime_ = temp_runtime_.path();
  fs::path socket_;
  DeskStatus status_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::jthread server_;
};

TEST_F(DeskPipe, AnswersTheFirstLineOfEachRequest) {
  for (const test::FirstLineCase& c : test::first_line_cases("/nowhere", "/tmp"))
    EXPECT_EQ(ask(c.request), c.reply) << c.request;
  // Unknown requests get an ERR reply but leave no log entry, unlike refused RUN paths.
  EXPECT_TRUE(log().empty());
}

TEST_F(DeskPipe, RefusesRunFoldersThatBreakARule) {
  fs::path good = make_run_folder("pelsor-0123456789");
  fs::path nested = runtime_ / "sub";
  fs::create_directory(nested);
  fs::path nested_run = nested / "pelsor-0123456789";
  // The copy brings run.sh along, so only the extra folder level is wrong with it.
  fs::copy(good, nested_run);

  fs::path folder_script = runtime_ / "pelsor-aaaaaaaaaa";
  // Here run.sh exists but is a folder, which counts as no script.
  fs::create_directories(folder_script / "run.sh");
  fs::permissions(folder_script, fs::perms::owner_all);

  fs::path linked = runtime_ / "pelsor-bbbbbbbbbb";
  fs::create_directory(linked);
  fs::permissions(linked, fs::perms::owner_all);
  // The link leads to a script that would pass on its own, so the refusal is for the link itself.
  fs::create_symlink(good / "run.sh", linked / "run.sh");

  fs::path missing = runtime_ / "pelsor-cccccccccc";
  fs::create_directory(missing);
  fs::permissions(missing, fs::perms::owner_all);

  fs::path group_script = make_run_folder("pelsor-dddddddddd");
  fs::permissions(group_script / "run.sh", fs::perms::group_write, fs::perm_options::add);

  fs::path open_folder = make_run_folder("pelsor-eeeeeeeeee");
  fs::permissions(open_folder, fs::perms::others_write | fs::perms::others_exec, fs::perm_options::add);

  fs::path folder_link = runtime_ / "pelsor-ffffffffff";
  // The target is an acceptable folder, yet reaching it through a link is refused under the
  // ownership and permission reason.
  fs::create_directory_symlink(good, folder_link);

  const std::string not_folder = "폴더 경로가 아니다";
  const std::string outside = "임시 폴더 밖이다";
  const std::string bad_name = "폴더 이름이 규칙과 다르다";
  const std::string no_script = "run.sh 이 없다";
  const std::string not_ours = "소유자나 권한이 맞지 않다";
  struct Case {
    std::string path;
    std::string reason;
  };
  // Paths are compared as written: a "." component or a doubled leading slash puts a folder
  // outside, although the system would resolve it to the good one. The name must be "pelsor-" and
  // exactly ten hex digits, so nine, eleven, a "g" or a capital P fail.
  const Case cases[] = {
      {"pelsor-0123456789", not_folder},
      {"/", not_folder},
      {"/elsewhere/pelsor-0123456789", outside},
      {nested_run.string(), outside},
      {(runtime_ / "." / "pelsor-0123456789").string(), outside},
      {"/" + runtime_.string() + "/pelsor-0123456789", outside},
      {(runtime_ / "pelsor-012345678").string(), bad_name},
      {(runtime_ / "pelsor-0123456789a").string(), bad_name},
      {(runtime_ / "pelsor-012345678g").string(), bad_name},
      {(runtime_ / "Pelsor-0123456789").string(), bad_name},
      {folder_script.string(), no_script},
      {linked.string(), no_script},
      {missing.string(), no_script},
      {group_script.string(), not_ours},
      {open_folder.string(), not_ours},
      {folder_link.string(), not_ours},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ask("RUN " + c.path + "\n"), "ERR " + c.reason + "\n") << c.path;
    // Read without waiting, so the server has to log a refusal before it closes the connection.
    EXPECT_EQ(log().back(), "거부: " + c.reason + " (" + c.path + ")");
  }
  EXPECT_EQ(log().size(), std::size(cases));
  EXPECT_EQ(status_.runs.load(), 0u);
  EXPECT_EQ(ask("PING\n"), kPong);
}

TEST_F(DeskPipe, RefusesAFolderOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  fs::path folder = make_run_folder("pelsor-0a0a0a0a0a");
  ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(ask("RUN " + folder.string() + "\n"), "ERR 소유자나 권한이 맞지 않다\n");
  // The folder goes back to root first, so the second refusal can only come from the owner of
  // run.sh.
  ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  ASSERT_EQ(::chown((folder / "run.sh").c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(ask("RUN " + folder.string() + "\n"), "ERR 소유자나 권한이 맞지 않다\n");
  EXPECT_EQ(status_.runs.load(), 0u);
}

TEST_F(DeskPipe, StartsTheScriptOfAnAcceptedFolder) {
  fs::path first_mark, second_mark;
  fs::path first = make_run_folder("pelsor-0123456789", &first_mark);
  // Hex digits of either case are accepted in the name.
  fs::path second = make_run_folder("pelsor-ABCDEF0a1b", &second_mark);

  EXPECT_EQ(ask("RUN " + first.string() + "\n"), "OK\n");
  EXPECT_TRUE(wait_until([&] { return fs::exists(first_mark); }));
  EXPECT_EQ(test::read_text(first_mark), "ran\n");
  // Extra spaces before the path and separators after it do not matter.
  EXPECT_EQ(ask("RUN    " + second.string() + "//  \r\n"), "OK\n");
  EXPECT_TRUE(wait_until([&] { return fs::exists(second_mark); }));
  EXPECT_EQ(status_.runs.load(), 2u);
  EXPECT_TRUE(log().empty());
}

TEST_F(DeskPipe, SurvivesOversizedSilentAndVanishingClients) {
  // 20,000 bytes without a line end: the server stops reading after about 8 KiB and answers.
  EXPECT_EQ(ask(std::string(20000, 'A')), "ERR 알 수 없는 요청\n");

  // This client leaves without sending a byte or reading a reply, and the PING after it shows that
  // the server carries on.
  int fd = connect_local(socket_);
  ASSERT_GE(fd, 0);
  ::close(fd);

  EXPECT_EQ(ask("PING\n"), kPong);
}

TEST_F(DeskPipe, ASilentClientHoldsUpNobodyAndIsAnsweredAtItsDeadline) {
  // A deadline far beyond the test's life: served one after the other, the PING would wait for it.
  server_.request_stop();
  // The old server must be gone before the new one binds the same path, or the new one finds it in
  // use.
  server_.join();
  server_ = start_server(status_, std::chrono::hours(1));
  // The file appears when the socket is bound, a moment before it listens.
  ASSERT_TRUE(wait_until([&] { return ask("PING\n") == kPong; }));
  int silent = connect_local(socket_);
  ASSERT_GE(silent, 0);
  auto ping = std::async(std::launch::async, [&] { return ask("PING\n"); });
  // Sixty seconds leaves room for a slow machine and is still far below the one-hour deadline.
  ASSERT_EQ(ping.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the silent client held up the PING";
  EXPECT_EQ(ping.get(), kPong);
  ::shutdown(silent, SHUT_RDWR);
  ::close(silent);

  // With a short deadline the silent client is answered as one that sent nothing.
  server_.request_stop();
  server_.join();
  server_ = start_server(status_, std::chrono::milliseconds(200));
  // status_.ready may still be set from the earlier server, so only an answered PING proves that
  // this one is up.
  ASSERT_TRUE(wait_until([&] { return ask("PING\n") == kPong; }));
  silent = connect_local(socket_);
  ASSERT_GE(silent, 0);
  // Nothing was sent and the sending side is still open, so only the 200 ms deadline can bring
  // this answer.
  EXPECT_EQ(read_to_end(silent), "ERR 알 수 없는 요청\n");
  ::close(silent);
}

TEST_F(DeskPipe, LogsOnlyTheBeginningOfARefusedPath) {
  const std::string path = "/elsewhere/" + std::string(300, 'x') + "/pelsor-0123456789";
  EXPECT_EQ(ask("RUN " + path + "\n"), "ERR 임시 폴더 밖이다\n");
  ASSERT_EQ(log().size(), 1u);
  // The log keeps the first 200 bytes, here "/elsewhere/" (11) and 189 of the x's, then an
  // ellipsis. The folder name at the end is lost.
  EXPECT_EQ(log()[0], "거부: 임시 폴더 밖이다 (" + path.substr(0, 200) + "…)");
}

TEST_F(DeskPipe, ClosesConnectionsOfOtherUsersWithoutReply) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  std::string reply = test::ask_local_as(kNobody, socket_, "PING\n");
  // Another user gets no ERR line at all, just a closed connection; the reason appears only in the
  // log.
  EXPECT_EQ(reply, "");
  ASSERT_FALSE(log().empty());
  EXPECT_EQ(log().back(), "거부: 다른 사용자의 연결이다 (uid 65534)");
  EXPECT_EQ(ask("PING\n"), kPong);
}

TEST_F(DeskPipe, SocketIsPrivateToTheUser) {
  struct stat st{};
  ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Owner read and write only: on Linux, connecting to a socket file needs write permission on it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DeskPipe, LeavesALiveServerAlone) {
  DeskStatus second_status;
  std::jthread second = start_server(second_status);
  // Both servers share this log and the first has written nothing, so these entries come from the
  // second. Waiting for two lets it go on trying while the first must stay reachable.
  ASSERT_TRUE(wait_until([&] { return log().size() >= 2; }));
  // 98 is EADDRINUSE on Linux: a socket that still answers is not replaced.
  EXPECT_EQ(log().front(), "파이프 오류: 파이프 생성 실패 98");
  EXPECT_FALSE(second_status.ready.load());
  EXPECT_EQ(ask("PING\n"), kPong);
  second.request_stop();
}

// Stands outside the fixture, whose SetUp needs a server that becomes ready at once. One server
// goes through a missing folder, then a stale socket file, then normal service, without being
// restarted.
TEST(DeskPipeStart, ReplacesASocketLeftByACrashedRunAndRecoversFromFailedSetUp) {
  fs::path base = test::make_temp_dir("pelsor-runtime");
  fs::path runtime = base / "later";
  EnvOverride env;
  env.set("XDG_RUNTIME_DIR", runtime.string());
  env.set("USERNAME", "tester");

  std::mutex mutex;
  std::vector<std::string> lines;
  DeskStatus status;
  DeskServerOptions options;
  options.log = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  };
  options.status = &status;
  options.retry_pause = std::chrono::milliseconds(20);
  // Declared after everything the thread refers to, so that it is joined before those are
  // destroyed.
  std::jthread server([&](std::stop_token stop) { serve_desk(options, stop); });

  // The runtime folder does not exist yet: setting up fails and is retried.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return !lines.empty();
  }));
  {
    std::lock_guard lock(mutex);
    // 2 is ENOENT, since the folder for the socket is missing.
    EXPECT_EQ(lines.front(), "파이프 오류: 파이프 생성 실패 2");
  }
  EXPECT_FALSE(status.ready.load());

  // A socket file nobody answers, as a crashed run leaves it.
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  fs::path socket_path = runtime / "pelsor-desk-tester";
  ASSERT_TRUE(test::leave_stale_socket(socket_path));
  ASSERT_TRUE(wait_until([&] { return status.ready.load(); }));
  EXPECT_EQ(test::ask_local(socket_path, "PING\n"), kPong);

  server.request_stop();
  server.join();
  // An orderly stop removes the socket file, so only a crash leaves one behind.
  EXPECT_FALSE(fs::exists(socket_path));
  fs::remove_all(base);
}

TEST(DeskSocketName, FollowsUsernameAndElseTheAccountName) {
  // The account database's answer, through another program than ours.
  test::ProgramResult id = test::run_program({"id", "-un"});
  ASSERT_EQ(id.exit_code, 0);
  const std::string account = id.out.substr(0, id.out.find('\n'));
  ASSERT_FALSE(account.empty());

  struct Case {
    std::optional<std::string> username;
    std::string expected;
  };
  // An empty USERNAME is treated like an unset one; otherwise the name would end in a bare hyphen.
  for (const Case& c : {Case{"tester", "pelsor-desk-tester"}, Case{std::nullopt, "pelsor-desk-" + account},
                        Case{"", "pelsor-desk-" + account}}) {
    EnvOverride env;
    if (c.username)
      env.set("USERNAME", *c.username);
    else
      env.unset("USERNAME");
    EXPECT_EQ(desk_socket_name(), c.expected) << (c.username ? "USERNAME=" + *c.username : "USERNAME unset");
  }
}

}  // namespace
}  // namespace pelsor
