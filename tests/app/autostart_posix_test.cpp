// The autostart entry: where it lives, how the program path is quoted, and that a real desktop
// entry reader starts exactly that program with --background.
#include "app/gtk/xdg_autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/run_program.h"
#include "support/temp_home.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

TEST(Autostart, FileFollowsXdgConfigHome) {
  test::TempHome home;
  EXPECT_EQ(autostart_file(), home.path() / ".config/autostart/pelsor-manager.desktop");
  setenv("XDG_CONFIG_HOME", (home.path() / "conf").c_str(), 1);
  EXPECT_EQ(autostart_file(), home.path() / "conf/autostart/pelsor-manager.desktop");
  setenv("XDG_CONFIG_HOME", "relative/conf", 1);
  EXPECT_EQ(autostart_file(), home.path() / ".config/autostart/pelsor-manager.desktop");
}

TEST(Autostart, ExecArgumentQuoting) {
  struct Case {
    const char* argument;
    const char* written;
  };
  const Case cases[] = {
      {"/usr/bin/pelsor-manager", R"("/usr/bin/pelsor-manager")"},
      {"/opt/My Apps/pelsor", R"("/opt/My Apps/pelsor")"},
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a$b`c", R"("/a\\$b\\`c")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/p", R"("/100%%/p")"},
      {"/a\nb", R"("/a\nb")"},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_exec_argument(c.argument), c.written) << c.argument;
}

TEST(Autostart, WriteAndRemove) {
  test::TempHome home;
  ASSERT_TRUE(write_autostart("/opt/pelsor/pelsor-manager"));
  std::string text = test::read_text(autostart_file());
  EXPECT_NE(text.find("\nExec=\"/opt/pelsor/pelsor-manager\" --background\n"), std::string::npos) << text;

  ASSERT_TRUE(remove_autostart());
  EXPECT_FALSE(fs::exists(autostart_file()));
  EXPECT_TRUE(remove_autostart()) << "removing a missing entry succeeds";
}

TEST(Autostart, SetAutostartPointsAtTheRunningProgram) {
  test::TempHome home;
  ASSERT_TRUE(set_autostart(true));
  std::string text = test::read_text(autostart_file());
  EXPECT_NE(text.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\" --background"), std::string::npos)
      << text;
  ASSERT_TRUE(set_autostart(false));
  EXPECT_FALSE(fs::exists(autostart_file()));
}

TEST(Autostart, FolderThatCannotBeMadeIsReported) {
  test::TempHome home;
  test::write_text(home.path() / ".config", "a file where the folder belongs");
  auto written = write_autostart("/opt/pelsor/pelsor-manager");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("시작 프로그램 폴더를 만들지 못했다: ")) << written.error();
  EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
}

// A program at an awkward path that records how it was started.
fs::path make_recorder(const fs::path& folder, const fs::path& record) {
  fs::create_directories(folder);
  fs::path program = folder / "pelsor manager";
  test::write_text(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() + "'\n");
  chmod(program.c_str(), 0755);
  return program;
}

TEST(Autostart, DesktopToolsAcceptTheEntryAndStartTheProgramWithBackground) {
  test::TempHome home;
  const fs::path record = home.path() / "started.txt";
  // (A "%" is written as the standard asks, "%%", but GLib then looks for the program under that
  // name, so this path leaves it out.)
  const fs::path program = make_recorder(home.path() / R"(Program Files/it's "$HOME" \ `x`)", record);
  ASSERT_TRUE(write_autostart(program));

  auto validated = test::run_program({"desktop-file-validate", autostart_file().string()});
  EXPECT_EQ(validated.exit_code, 0) << validated;
  EXPECT_EQ(validated.out, "");

  auto launched = test::run_program({"gio", "launch", autostart_file().string()});
  ASSERT_EQ(launched.exit_code, 0) << launched;
  // gio hands the program over and returns; wait for it to have run.
  for (int i = 0; i < 200 && test::read_text(record).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(test::read_text(record), program.string() + "\n--background\n");
}

}  // namespace
}  // namespace pelsor
