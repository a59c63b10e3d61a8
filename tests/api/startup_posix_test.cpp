#include "api/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempHome;
using test::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(LoadSettings, ReadsBothFilesAndLogsWhatFailed) {
  TempHome home;
  write_text(home.data_dir() / "hosts.toml", "[[host]\n");
  write_text(home.data_dir() / "manager.toml", "tunnel_via = \n");
  AppState state;
  load_settings(state);
  EXPECT_FALSE(state.hosts);
  ASSERT_EQ(state.notes.size(), 1u);
  EXPECT_TRUE(state.notes[0].starts_with("manager.toml 을 읽지 못했습니다: TOML 해석 실패: ")) << state.notes[0];
  const std::string log = read_text(home.data_dir() / "tunnel.log");
  EXPECT_THAT(log, HasSubstr(" manager.toml 을 읽지 못했다: TOML 해석 실패: "));
  EXPECT_THAT(log, HasSubstr(" hosts.toml 을 읽지 못했다: " + *state.hosts_error + "\n"));
}

TEST(LoadSettings, AdoptsTheBehaviourFile) {
  TempHome home;
  write_text(home.data_dir() / "manager.toml", "stealth_mode = true\ntunnel_via = \"gate\"\n");
  AppState state;
  load_settings(state);
  EXPECT_TRUE(state.hosts);
  EXPECT_TRUE(state.behavior.stealth_mode);
  EXPECT_EQ(state.behavior.tunnel_via, "gate");
  EXPECT_THAT(state.notes, ElementsAre());
  EXPECT_FALSE(fs::exists(home.data_dir() / "tunnel.log"));
}

}  // namespace
}  // namespace pelsor
