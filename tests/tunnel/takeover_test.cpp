#include "tunnel/takeover.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace pelsor {
namespace {

TEST(HolderReply, ReadsWhatTheScriptPrintsAndRefusesAnythingElse) {
  const ForwardHolder sshd{4321, 987654, 1001, 1001, 12, "sshd"};
  struct Case {
    const char* text;
    std::optional<HolderReply> reply;  // nothing: an error
  };
  const Case cases[] = {
      {"free\n", HolderReply{HolderReply::Kind::free, {}, false}},
      {"hidden\n", HolderReply{HolderReply::Kind::hidden, {}, false}},
      {"unsupported\n", HolderReply{HolderReply::Kind::unsupported, {}, false}},
      {"holder 4321 987654 1001 1001 12 sshd\n", HolderReply{HolderReply::Kind::holder, sshd, false}},
      {"holder 4321 987654 1001 1001 12 sshd\r\nended 4321\r\n", HolderReply{HolderReply::Kind::holder, sshd, true}},
      {"holder 7 1 0 1001 3 my listener\n",
       HolderReply{HolderReply::Kind::holder, {7, 1, 0, 1001, 3, "my listener"}, false}},
      // What a login banner or a shell profile could add is not taken for an answer.
      {"", std::nullopt},
      {"Welcome to the server\nfree\n", std::nullopt},
      {"free\nended 1\n", std::nullopt},
      {"holder 4321 987654 1001 1001 12 sshd\nended 99\n", std::nullopt},
      {"holder 4321 987654 1001 1001 sshd\n", std::nullopt},
      {"holder -1 987654 1001 1001 12 sshd\n", std::nullopt},
      {"holder 4294967296 1 1 1 1 sshd\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto reply = parse_holder_reply(c.text);
    ASSERT_EQ(reply.has_value(), c.reply.has_value()) << (reply ? "" : reply.error());
    if (!reply) continue;
    EXPECT_EQ(reply->kind, c.reply->kind);
    EXPECT_EQ(reply->holder, c.reply->holder);
    EXPECT_EQ(reply->ended, c.reply->ended);
  }
}

TEST(ForwardRefused, OnlyTheRefusalOfTheTunnelsOwnPort) {
  struct Case {
    const char* message;
    bool own;
  };
  const Case cases[] = {
      {"Error: remote port forwarding failed for listen port 39089", true},
      {"Error: remote port forwarding failed for listen port 39089 ", true},
      {"Error: remote port forwarding failed for listen port 3908", false},
      {"Error: remote port forwarding failed for listen port 390891", false},
      {"Error: remote port forwarding failed for listen port 2222", false},
      {"pelsor-sshtest@127.0.0.1: Permission denied (publickey,password).", false},
      {"ssh: connect to host 127.0.0.1 port 1: Connection refused", false},
      {"끊김(코드 255)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_forward_refused(c.message, 39089), c.own) << c.message;
}

TEST(HolderSession, OnlyAnSshdOfTheSameAccountYoungerThanOurSsh) {
  struct Case {
    ForwardHolder holder;
    std::uint64_t running;
    bool own;
  };
  const Case cases[] = {
      {{10, 5, 1000, 1000, 6, "sshd"}, 6, true},
      {{10, 5, 1000, 1000, 7, "sshd-session"}, 6, true},  // one second of rounding
      {{10, 5, 1000, 1000, 8, "sshd"}, 6, false},         // there before our ssh started
      {{10, 5, 1001, 1000, 2, "sshd"}, 6, false},         // another account
      {{10, 5, 1000, 1000, 2, "sshd2"}, 6, false},
      {{10, 5, 1000, 1000, 2, "nc"}, 6, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(may_be_own_session(c.holder, c.running), c.own) << c.holder.name << " age " << c.holder.age_seconds;
}

class HolderRecordFile : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(home_.data_dir()); }
  test::TempHome home_;
  const TunnelConfig config_{"gw.example", "me", "/k/id", 2222, 39089, 8765, true};
  const HolderRecord record_{"gw.example", "me", 2222, 39089, 4321, 9876543210ull, "sshd", 1001};
};

TEST_F(HolderRecordFile, KeptInTheDataFolderForTheSameTunnelOnly) {
  EXPECT_FALSE(load_holder_record(config_));
  ASSERT_TRUE(save_holder_record(record_));
  EXPECT_EQ(holder_record_path().parent_path(), home_.data_dir());
  EXPECT_EQ(load_holder_record(config_), record_);

  for (auto other : {TunnelConfig{config_.host, config_.user, "", 2222, 39090, 8765, true},
                     TunnelConfig{"gw2.example", config_.user, "", 2222, 39089, 8765, true},
                     TunnelConfig{config_.host, "you", "", 2222, 39089, 8765, true},
                     TunnelConfig{config_.host, config_.user, "", 22, 39089, 8765, true}})
    EXPECT_FALSE(load_holder_record(other)) << other.host << " " << other.user << " " << other.remote_port;
  // The identity, the local port and the host-key choice do not change whose session it is.
  EXPECT_TRUE(load_holder_record(TunnelConfig{config_.host, config_.user, "", 2222, 39089, 1, false}));
}

TEST_F(HolderRecordFile, ABrokenRecordIsNoRecord) {
  const char* broken[] = {
      "",
      "{",
      "[]",
      R"({"host":"gw.example","user":"me","port":2222,"remote_port":39089,"pid":4321,"start":1,"name":"sshd"})",
      R"({"host":"gw.example","user":"me","port":2222,"remote_port":39089,"pid":-4321,"start":1,"name":"sshd","uid":1})",
      R"({"host":"gw.example","user":"me","port":2222,"remote_port":39089,"pid":4321.5,"start":1,"name":"sshd","uid":1})",
      R"({"host":"gw.example","user":"me","port":2222,"remote_port":104625,"pid":4321,"start":1,"name":"sshd","uid":1})",
      R"({"host":"gw.example","user":"me","port":2222,"remote_port":39089,"pid":"4321; kill 1","start":1,"name":"sshd","uid":1})",
      R"({"host":"gw.example","user":"me","port":2222,"remote_port":39089,"pid":0,"start":1,"name":"sshd","uid":1})",
  };
  for (const char* text : broken) {
    test::write_text(holder_record_path(), text);
    EXPECT_FALSE(load_holder_record(config_)) << text;
  }
}

}  // namespace
}  // namespace pelsor
