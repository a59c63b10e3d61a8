#include "tunnel/takeover.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace pelsor {
namespace {

TEST(HolderReply, ReadsWhatTheScriptPrintsAndRefusesAnythingElse) {
  using Kind = HolderReply::Kind;
  const ForwardHolder sshd{4321, 987654, 1001, 1001, 12, "sshd"};
  const ForwardHolder other{4400, 990000, 1001, 1001, 3, "sshd-session"};
  struct Case {
    const char* text;
    std::optional<HolderReply> reply;  // nothing: an error
  };
  const Case cases[] = {
      {"free\n", HolderReply{Kind::free, {}, {}, 0, {}}},
      {"hidden 0\n", HolderReply{Kind::hidden, {}, {}, 0, {}}},
      {"unsupported\n", HolderReply{Kind::unsupported, {}, {}, 0, {}}},
      {"holder 4321 987654 1001 1001 12 sshd\n", HolderReply{Kind::holder, sshd, {}, 0, {}}},
      {"holder 4321 987654 1001 1001 12 sshd\r\nended 4321\r\n", HolderReply{Kind::holder, sshd, {}, 0, 4321}},
      {"holder 7 1 0 1001 3 my listener\n", HolderReply{Kind::holder, {7, 1, 0, 1001, 3, "my listener"}, {}, 0, {}}},
      {"listener 1001\n", HolderReply{Kind::sessions, {}, {}, 1001, {}}},
      {"listener 1001\nsession 4321 987654 1001 1001 12 sshd\nsession 4400 990000 1001 1001 3 sshd-session\n",
       HolderReply{Kind::sessions, {}, {sshd, other}, 1001, {}}},
      {"listener 1001\nsession 4321 987654 1001 1001 12 sshd\nsession 4400 990000 1001 1001 3 sshd-session\n"
       "ended 4400\n",
       HolderReply{Kind::sessions, {}, {sshd, other}, 1001, 4400}},
      // What a login banner or a shell profile could add is not taken for an answer, and only a
      // process the script showed can have been ended.
      {"", std::nullopt},
      {"Welcome to the server\nfree\n", std::nullopt},
      {"free\nended 1\n", std::nullopt},
      {"hidden\n", std::nullopt},
      {"hidden 0\nended 0\n", std::nullopt},
      {"listener 1001\nended 4321\n", std::nullopt},
      {"listener 1001\nsession 4321 987654 1001 1001 12 sshd\nended 4400\n", std::nullopt},
      {"holder 4321 987654 1001 1001 12 sshd\nended 99\n", std::nullopt},
      {"holder 4321 987654 1001 1001 12 sshd\nended 4321\nfree\n", std::nullopt},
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
    EXPECT_EQ(reply->sessions, c.reply->sessions);
    EXPECT_EQ(reply->listener_uid, c.reply->listener_uid);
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

// Which server process the record names, once the tunnel's ssh has run 20 seconds.
TEST(HolderSession, TheRecordNamesOnlyASessionThatCanBeNoOneElses) {
  using Kind = HolderReply::Kind;
  const ForwardHolder young{10, 5, 1000, 1000, 15, "sshd"};
  const ForwardHolder also_young{11, 6, 1000, 1000, 3, "sshd"};
  const ForwardHolder old{12, 1, 1000, 1000, 4000, "sshd"};
  const ForwardHolder other_account{13, 7, 1001, 1000, 2, "sshd"};
  struct Case {
    const char* what;
    HolderReply reply;
    std::optional<ForwardHolder> own;
  };
  const Case cases[] = {
      {"the holder itself", {Kind::holder, young, {}, 0, {}}, young},
      {"a holder older than our ssh", {Kind::holder, old, {}, 0, {}}, std::nullopt},
      {"the one young session of the account", {Kind::sessions, {}, {old, young, other_account}, 1000, {}}, young},
      {"two young sessions", {Kind::sessions, {}, {young, also_young}, 1000, {}}, std::nullopt},
      {"only old sessions", {Kind::sessions, {}, {old}, 1000, {}}, std::nullopt},
      {"a listener of another account", {Kind::hidden, {}, {}, 0, {}}, std::nullopt},
      {"nothing listens", {Kind::free, {}, {}, 0, {}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(own_session(c.reply, 20), c.own) << c.what;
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
