// A writer of hosts.toml killed at any moment: the file and its backup always parse, and the next
// successful write leaves no temporary file behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "store/hosts_file.h"
#include "support/build_paths.h"
#include "support/run_program.h"
#include "support/temp_home.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

pid_t start_pelsor_cmd(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(test::cmd_path().c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

std::string many_hosts(int count) {
  std::string text(kHostsHeader);
  for (int i = 0; i < count; ++i)
    text += "[[host]]\nname = 'h" + std::to_string(i) + "'\nkind = 'ssh'\nhost = 'host" + std::to_string(i) +
            "'\nuser = 'u'\nport = 22\n";
  return text;
}

std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.find(".tmp") != std::string::npos) names.push_back(name);
  }
  return names;
}

void expect_parses(const fs::path& file, int round) {
  auto document = parse_hosts_text(test::read_text(file));
  EXPECT_TRUE(document) << file.filename() << " after kill " << round << ": " << (document ? "" : document.error());
}

// Before, one kill in about twenty left a temporary file for ever, and a backup copied in place
// could be cut short.
TEST(SettingsCrash, KilledWritersLeaveWholeFilesAndNoTemporaryOnes) {
  test::TempHome home;
  const fs::path folder = home.data_dir();
  fs::create_directories(folder);
  test::write_text(folder / "hosts.toml", many_hosts(200));

  // How long one save takes here, so that the kills fall anywhere within it.
  const auto started = Clock::now();
  ASSERT_EQ(test::run_pelsor_cmd({"hosts.save", R"({"host":{"name":"first","host":"h","user":"u"}})"}).exit_code, 0);
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);

  std::mt19937 random(12);
  std::uniform_int_distribution<long> moment(0, full.count());
  const int kills = 80;
  for (int round = 0; round < kills; ++round) {
    const std::string args = R"({"host":{"name":"k)" + std::to_string(round) + R"(","host":"h","user":"u"}})";
    pid_t pid = start_pelsor_cmd({"hosts.save", args});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    expect_parses(folder / "hosts.toml", round);
    if (fs::exists(folder / "hosts.toml.bak")) expect_parses(folder / "hosts.toml.bak", round);
  }

  auto last = test::run_pelsor_cmd({"hosts.save", R"({"host":{"name":"last","host":"h","user":"u"}})"});
  EXPECT_EQ(last.exit_code, 0) << last;
  EXPECT_EQ(leftovers(folder), std::vector<std::string>{});
  expect_parses(folder / "hosts.toml.bak", kills);
}

}  // namespace
}  // namespace pelsor
