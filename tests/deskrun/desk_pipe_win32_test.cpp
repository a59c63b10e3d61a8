// The desktop run pipe as Windows serves it: a named pipe for this user, the temporary folder of
// GetTempPath(2)W, and PowerShell started with the script of an accepted run folder. PowerShell
// is the stand-in of tests/win32/standins/ (Wine has none), which records its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "deskrun/desk_server.h"
#include "deskrun/first_line_cases.h"
#include "platform/local_ipc.h"
#include "support/env_override.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "util/path.h"
#include "win32/standin_log.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;
using test::kPong;
using test::wait_until;

std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

class DeskPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    // A temporary folder whose name needs quoting on a command line and is not ASCII.
    temp_ = test::make_temp_dir("pelsor-desk") / fs::path(u8"임시 폴더");
    fs::create_directories(temp_);
    temp_text_ = path_to_utf8(temp_);
    env_.set("TMP", temp_text_ + "\\");
    env_.set("TEMP", temp_text_ + "\\");
    env_.set("USERNAME", "pelsor-test");
    server_ = start_server(status_);
    ASSERT_TRUE(wait_until([&] { return status_.ready.load() && ask("PING\n") == kPong; }));
  }

  void TearDown() override {
    if (server_.joinable()) {
      server_.request_stop();
      server_.join();
    }
    std::error_code ignored;
    fs::remove_all(temp_.parent_path(), ignored);
  }

  std::jthread start_server(DeskStatus& status) {
    DeskServerOptions options;
    // A request without a line end is answered once this much time has passed without more.
    options.receive_deadline = std::chrono::milliseconds(300);
    options.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
    };
    options.status = &status;
    options.retry_pause = std::chrono::milliseconds(20);
    return std::jthread([options](std::stop_token stop) { serve_desk(options, stop); });
  }

  // Sends the request and returns everything the server wrote back before it disconnected.
  std::string ask(std::string_view request) {
    auto connection = platform::connect_local(pipe_);
    if (!connection) return "no connection: " + connection.error().text;
    if (!platform::send_once(*connection, request)) return "not sent";
    std::string reply;
    for (;;) {
      auto part = platform::receive_some(*connection, 4096);
      if (!part || part->empty()) return reply;
      reply += *part;
    }
  }

  std::vector<std::string> log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  fs::path make_run_folder(const std::string& name) {
    fs::path folder = temp_ / name;
    fs::create_directory(folder);
    test::write_text(folder / "run.ps1", "Write-Output ran\r\n");
    return folder;
  }

  test::EnvOverride env_;
  test::StandinLog standins_;
  fs::path temp_;
  std::string temp_text_;
  const fs::path pipe_ = fs::path(L"\\\\.\\pipe\\pelsor-desk-pelsor-test");
  DeskStatus status_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::jthread server_;
};

TEST_F(DeskPipe, AnswersTheFirstLineOfEachRequest) {
  for (const test::FirstLineCase& c : test::first_line_cases("C:\\nowhere", "C:\\Temp"))
    EXPECT_EQ(ask(c.request), c.reply) << c.request;
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(standins_.lines().empty());
}

TEST_F(DeskPipe, RefusesRunFoldersThatBreakARuleAndLogsEach) {
  fs::path good = make_run_folder("pelsor-0123456789");
  fs::create_directories(temp_ / "sub" / "pelsor-0123456789");
  test::write_text(temp_ / "sub" / "pelsor-0123456789" / "run.ps1", "");
  fs::create_directories(temp_ / "pelsor-aaaaaaaaaa" / "run.ps1");
  fs::create_directory(temp_ / "pelsor-cccccccccc");
  std::string slashed = temp_text_;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');

  const std::string not_folder = "폴더 경로가 아니다";
  const std::string outside = "임시 폴더 밖이다";
  const std::string bad_name = "폴더 이름이 규칙과 다르다";
  const std::string no_script = "run.ps1 이 없다";
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {"pelsor-0123456789", not_folder},
      {"C:\\", not_folder},
      {"C:\\elsewhere\\pelsor-0123456789", outside},
      {temp_text_ + "\\sub\\pelsor-0123456789", outside},
      {temp_text_ + "\\.\\pelsor-0123456789", outside},
      {slashed + "/pelsor-0123456789", outside},
      {temp_text_ + "\\pelsor-012345678", bad_name},
      {temp_text_ + "\\pelsor-0123456789a", bad_name},
      {temp_text_ + "\\pelsor-012345678g", bad_name},
      {temp_text_ + "\\Pelsor-0123456789", bad_name},
      {temp_text_ + "\\pelsor-aaaaaaaaaa", no_script},
      {temp_text_ + "\\pelsor-cccccccccc", no_script},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ask("RUN " + c.path + "\n"), "ERR " + c.reason + "\n") << c.path;
    ASSERT_FALSE(log().empty());
    EXPECT_EQ(log().back(), "거부: " + c.reason + " (" + c.path + ")");
  }
  EXPECT_EQ(log().size(), std::size(cases));
  EXPECT_EQ(status_.runs.load(), 0u);
  EXPECT_TRUE(standins_.lines().empty());
  EXPECT_TRUE(fs::exists(good / "run.ps1"));
}

TEST_F(DeskPipe, StartsPowerShellWithTheScriptOfAnAcceptedFolder) {
  make_run_folder("pelsor-0123456789");
  make_run_folder("pelsor-ABCDEF0a1b");
  // The parent differs from the temporary folder in the case of ASCII letters only, and the
  // folder is written with a trailing backslash: both are accepted.
  const std::string second = upper_ascii(temp_text_) + "\\pelsor-ABCDEF0a1b\\";

  EXPECT_EQ(ask("RUN " + temp_text_ + "\\pelsor-0123456789\n"), "OK\n");
  EXPECT_EQ(ask("RUN    " + second + "  \r\n"), "OK\n");
  ASSERT_TRUE(wait_until([&] { return standins_.lines().size() >= 2; }));

  const std::string command =
      "powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -WindowStyle Hidden -File ";
  const std::vector<std::string> expected{
      command + "\"" + temp_text_ + "\\pelsor-0123456789\\run.ps1\"",
      command + "\"" + upper_ascii(temp_text_) + "\\pelsor-ABCDEF0a1b\\run.ps1\"",
  };
  auto started = standins_.lines();
  std::sort(started.begin(), started.end());
  auto sorted_expected = expected;
  std::sort(sorted_expected.begin(), sorted_expected.end());
  EXPECT_EQ(started, sorted_expected);
  EXPECT_EQ(status_.runs.load(), 2u);
  EXPECT_TRUE(log().empty());
}

TEST_F(DeskPipe, IsReadyAgainOnceThePipeCanBeCreated) {
  server_.request_stop();
  server_.join();
  status_.ready = false;  // as the manager's desk thread leaves it when the pipe ends
  // No pipe name may be that long: creating the pipe fails until the name is usable again.
  env_.set("USERNAME", std::string(300, 'x'));
  server_ = start_server(status_);
  ASSERT_TRUE(wait_until([&] { return !log().empty(); }));
  EXPECT_TRUE(log().front().starts_with("파이프 오류: 파이프 생성 실패 ")) << log().front();
  EXPECT_FALSE(status_.ready.load());
  env_.set("USERNAME", "pelsor-test");
  EXPECT_TRUE(wait_until([&] { return status_.ready.load(); }));
  EXPECT_EQ(ask("PING\n"), kPong);
}

TEST_F(DeskPipe, ServesClientsThatComeAtTheSameTime) {
  // Each is answered: a client that finds every instance busy waits for the next one.
  std::vector<std::future<std::vector<std::string>>> clients;
  for (int c = 0; c < 4; ++c)
    clients.push_back(std::async(std::launch::async, [this] {
      std::vector<std::string> replies;
      for (int i = 0; i < 25; ++i) replies.push_back(ask("PING\n"));
      return replies;
    }));
  for (auto& client : clients)
    for (const std::string& reply : client.get()) EXPECT_EQ(reply, kPong);
}

}  // namespace
}  // namespace pelsor
