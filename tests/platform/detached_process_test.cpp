#include "platform/detached_process.h"

#include <fcntl.h>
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
  std::string script = "exec > '" + report.string() + ".tmp'; readlink /proc/$$/fd/0; "
                       "ls /proc/$$/fd; cut -d' ' -f4,6 /proc/$$/stat; "
                       "mv '" + report.string() + ".tmp' '" + report.string() + "'";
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
