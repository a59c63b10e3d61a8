/*
 * Checks how the behaviour settings are read from manager.toml and written back. A bad value costs
 * only its own key, while a file that cannot be parsed or decoded gives full defaults, a note for
 * the caller and a line in the tunnel log. Loading also keeps the raw table, which
 * write_behavior_file uses to preserve keys it does not know. Writing needs a lock on the data
 * folder, taken beforehand.
 */
#include "store/behavior_file.h"

#include <gtest/gtest.h>

#include "store/activity_log.h"
#include "support/temp_home.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempHome;
using test::write_text;

class BehaviorFile : public ::testing::Test {
 protected:
  // The log writer does not create a missing folder. Making it here ensures that the check for no
  // tunnel.log means nothing was logged, and not that the line was lost.
  void SetUp() override { fs::create_directories(home.data_dir()); }
  fs::path file() const { return home.data_dir() / "manager.toml"; }
  std::string tunnel_log() const { return read_text(home.data_dir() / "tunnel.log"); }
  TempHome home;
};

TEST_F(BehaviorFile, EachKeyFallsBackToItsOwnDefault) {
  struct Case {
    const char* text;
    // These initial values are the expected defaults, so a row with only text says that its input
    // changes nothing. Ports are valid from 1 to 65535: a plain cast would turn 70000 into 4464
    // and -5 into 65531, but both must fall back to 22022.
    std::uint16_t remote = 22022, local = 22;
    bool stealth = false, autostart = false, tunnel = false, guard = true;
    const char* via = "";
    bool notify = true;
  } cases[] = {
      {""},
      {"tunnel_remote_port = 0\ntunnel_local_port = 2200", 22022, 2200},
      {"tunnel_remote_port = 70000"},
      {"tunnel_remote_port = -5"},
      {"tunnel_remote_port = \"2222\""},
      {"tunnel_remote_port = 65535\ntunnel_local_port = 1", 65535, 1},
      {"hwp_guard = \"off\""},
      {"hwp_guard = 0"},
      {"hwp_guard = false", 22022, 22, false, false, false, false},
      {"stealth_mode = 1\nautostart = \"true\"\ntunnel_enabled = 1.0"},
      {"stealth_mode = true\nautostart = true\ntunnel_enabled = true", 22022, 22, true, true, true, true},
      {"tunnel_via = 5"},
      {"tunnel_via = \" web \"\ntunnel_local_port = 2200", 22022, 2200, false, false, false, true, " web "},
      {"tunnel_notify = \"no\""},
      {"tunnel_notify = false", 22022, 22, false, false, false, true, "", false},
  };
  for (const auto& c : cases) {
    write_text(file(), c.text);
    LoadedBehavior loaded = load_behavior(home.data_dir());
    const BehaviorSettings& s = loaded.settings;
    // A value of the wrong type or range is replaced silently; the note is kept for files that
    // cannot be used at all.
    EXPECT_FALSE(loaded.note) << c.text;
    EXPECT_EQ(s.tunnel_remote_port, c.remote) << c.text;
    EXPECT_EQ(s.tunnel_local_port, c.local) << c.text;
    EXPECT_EQ(s.stealth_mode, c.stealth) << c.text;
    EXPECT_EQ(s.autostart, c.autostart) << c.text;
    EXPECT_EQ(s.tunnel_enabled, c.tunnel) << c.text;
    EXPECT_EQ(s.hwp_guard, c.guard) << c.text;
    EXPECT_EQ(s.tunnel_via, c.via) << c.text;
    EXPECT_EQ(s.tunnel_notify, c.notify) << c.text;
  }
}

TEST_F(BehaviorFile, MissingFileIsSilent) {
  LoadedBehavior loaded = load_behavior(home.data_dir());
  EXPECT_FALSE(loaded.note);
  EXPECT_TRUE(loaded.settings.hwp_guard);
  EXPECT_TRUE(loaded.settings.raw_table.empty());
  // A missing file is the normal first start, so it leaves no log line either.
  EXPECT_FALSE(fs::exists(home.data_dir() / "tunnel.log"));
}

TEST_F(BehaviorFile, ByteOrderMarksAreSkipped) {
  // The mark is there twice, so skipping just one would leave bytes that are not valid TOML.
  write_text(file(), "\xEF\xBB\xBF\xEF\xBB\xBFstealth_mode = true\n");
  LoadedBehavior loaded = load_behavior(home.data_dir());
  EXPECT_FALSE(loaded.note);
  EXPECT_TRUE(loaded.settings.stealth_mode);
}

TEST_F(BehaviorFile, UnusableFileGivesDefaultsANoteAndALogLine) {
  struct Case {
    const char* text;
    const char* cause;
  } cases[] = {
      {"stealth_mode = true\nhwp_guard = = false\n", "TOML 해석 실패: "},
      {"stealth_mode = true\n# \xFF\n", "읽기 실패: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    // Each case starts without a log, so the line found below belongs to it.
    fs::remove(home.data_dir() / "tunnel.log");
    write_text(file(), c.text);
    LoadedBehavior loaded = load_behavior(home.data_dir());
    // The first line of both files is valid and sets this to true. It must still read false,
    // because nothing is taken from a file that fails further down.
    EXPECT_FALSE(loaded.settings.stealth_mode);
    EXPECT_TRUE(loaded.settings.raw_table.empty());
    // Stops the test here, since the note is dereferenced next.
    ASSERT_TRUE(loaded.note);
    EXPECT_TRUE(loaded.note->starts_with(std::string("manager.toml 을 읽지 못했습니다: ") + c.cause)) << *loaded.note;
    // The log line uses the plain ending, the note the polite one; both carry the same cause.
    const std::string cause = loaded.note->substr(std::string("manager.toml 을 읽지 못했습니다: ").size());
    const std::string log = tunnel_log();
    // The leading space comes from the time stamp, and the line feed shows that the cause was
    // logged in full.
    EXPECT_NE(log.find(" manager.toml 을 읽지 못했다: " + cause + "\n"), std::string::npos) << log;
  }
}

TEST_F(BehaviorFile, WriteHoldsEveryKeyAndUnknownOnes) {
  // The unknown key and table must survive. The string for hwp_guard has the wrong type, so it is
  // written back as the default true, and the comment gives way to the fixed heading.
  write_text(file(), "# hand-written\nzeta = [1, 2]\nhwp_guard = \"yes\"\n\n[window]\nwidth = 800\n");
  // The changes are made on loaded settings because these carry the raw table; a fresh object
  // would lose zeta and [window].
  BehaviorSettings settings = load_behavior(home.data_dir()).settings;
  settings.stealth_mode = true;
  settings.tunnel_via = "gate";
  auto lock = DataFolderLock::take(home.data_dir());
  ASSERT_TRUE(lock);
  ASSERT_TRUE(write_behavior_file(*lock, home.data_dir(), settings));
  // Known and unknown keys are sorted together by name. All of them come before [window], since in
  // TOML a key after that heading would belong to the table.
  EXPECT_EQ(read_text(file()),
            "# Pelsor 설정 프로그램의 동작 설정 (manager.toml)\n"
            "autostart = false\n"
            "hwp_guard = true\n"
            "stealth_mode = true\n"
            "tunnel_enabled = false\n"
            "tunnel_local_port = 22\n"
            "tunnel_notify = true\n"
            "tunnel_remote_port = 22022\n"
            "tunnel_via = 'gate'\n"
            "zeta = [ 1, 2 ]\n"
            "\n"
            "[window]\n"
            "width = 800\n");
  // And it reads back as written.
  const BehaviorSettings again = load_behavior(home.data_dir()).settings;
  EXPECT_TRUE(again.stealth_mode);
  EXPECT_EQ(again.tunnel_via, "gate");
  EXPECT_EQ(again.raw_table, load_behavior(home.data_dir()).settings.raw_table);
}

TEST_F(BehaviorFile, FailedWriteKeepsTheOldFile) {
  // As a regular file, manager.toml cannot serve as the parent of the folder asked for next.
  write_text(file(), "stealth_mode = true\n");
  BehaviorSettings settings;
  // A folder where the data folder should be: it cannot be made.
  auto made = DataFolderLock::take(home.data_dir() / "manager.toml" / "sub");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("폴더 만들기 실패: ")) << made.error();

  fs::remove(file());
  // A folder with the file's name makes the write fail whatever permissions the test runs with.
  // Taking the lock still works, so the error comes from the write itself.
  fs::create_directories(file());
  auto lock = DataFolderLock::take(home.data_dir());
  ASSERT_TRUE(lock);
  auto written = write_behavior_file(*lock, home.data_dir(), settings);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("쓰기 실패: ")) << written.error();
  // The failed write must leave what stood at the path, here the folder, in place.
  EXPECT_TRUE(fs::is_directory(file()));
}

}  // namespace
}  // namespace pelsor
