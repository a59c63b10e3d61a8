#include "platform/detached_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/wait_until.h"

namespace pelsor::platform {
namespace {

namespace fs = std::filesystem;

TEST(StartDetached, RunsInItsOwnSessionWithNothingButTheStandardStreams) {
  fs::path dir = test::make_temp_dir("pelsor-detached");
  // A descriptor of ours without close-on-exec must not reach the program.
  int ours = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(ours, 3);
  fs::path report = dir / "report";
  std::string script = "exec > '" + report.string() +
                       ".tmp'; readlink /proc/$$/fd/0; "
                       "ls /proc/$$/fd; cut -d' ' -f4,6 /proc/$$/stat; "
                       "mv '" +
                       report.string() + ".tmp' '" + report.string() + "'";
  ASSERT_TRUE(start_detached({"/bin/sh", "-c", script}).has_value());
  ::close(ours);
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(report); }));

  // Standard input from /dev/null, descriptors 0 to 2 only, then the parent and session ids.
  std::string text = test::read_text(report);
  const std::string streams = "/dev/null\n0\n1\n2\n";
  ASSERT_TRUE(text.starts_with(streams)) << text;
  std::string parent_and_session = text.substr(streams.size());
  auto space = parent_and_session.find(' ');
  ASSERT_NE(space, std::string::npos) << text;
  // Neither our child nor in our session.
  EXPECT_NE(std::stol(parent_and_session.substr(0, space)), ::getpid());
  EXPECT_NE(std::stol(parent_and_session.substr(space + 1)), ::getsid(0));
  fs::remove_all(dir);
}

TEST(StartDetached, TheProgramStartsWithNoSignalBlocked) {
  fs::path dir = test::make_temp_dir("pelsor-detached");
  fs::path report = dir / "report";
  // As in the headless service, whose threads all leave SIGTERM and SIGINT to one waiting thread.
  sigset_t ends, before;
  sigemptyset(&ends);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGINT);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &ends, &before), 0);
  // perl (Debian's essential perl-base), not a shell: dash clears the mask itself when it starts.
  const std::string script =
      "open(S, '/proc/self/status'); my @b = grep { /^SigBlk/ } <S>; open(F, '>', \"$ARGV[0].tmp\"); "
      "print F @b; close F; rename(\"$ARGV[0].tmp\", $ARGV[0]);";
  auto started = start_detached({"/usr/bin/perl", "-e", script, report.string()});
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(started.has_value());
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(report); }));
  EXPECT_EQ(test::read_text(report), "SigBlk:\t0000000000000000\n");
  fs::remove_all(dir);
}

TEST(StartDetached, ReportsAProgramThatCannotStart) {
  auto missing = start_detached({"/nonexistent/program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
  EXPECT_EQ(missing.error().code, ENOENT);
  fs::path dir = test::make_temp_dir("pelsor-detached");
  test::write_text(dir / "plain", "echo hi\n");
  auto not_executable = start_detached({(dir / "plain").string()});
  ASSERT_FALSE(not_executable.has_value());
  EXPECT_EQ(not_executable.error().text, "Permission denied (os error 13)");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pelsor::platform
