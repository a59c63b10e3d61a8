#include "tunnel/takeover.h"

#include <gtest/gtest.h>

#include <algorithm>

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
      {"holder 4321 987654 1001 1001 12 sshd\r\nended 4321\r\n", HolderReply{Kind::holder, sshd, {}, 0, {4321}}},
      {"holder 7 1 0 1001 3 my listener\n", HolderReply{Kind::holder, {7, 1, 0, 1001, 3, "my listener"}, {}, 0, {}}},
      {"listener 1001\n", HolderReply{Kind::sessions, {}, {}, 1001, {}}},
      {"listener 1001\nsession 4321 987654 1001 1001 12 sshd\nsession 4400 990000 1001 1001 3 sshd-session\n",
       HolderReply{Kind::sessions, {}, {sshd, other}, 1001, {}}},
      {"listener 1001\nsession 4321 987654 1001 1001 12 sshd\nsession 4400 990000 1001 1001 3 sshd-session\n"
       "ended 4400\n",
       HolderReply{Kind::sessions, {}, {sshd, other}, 1001, {4400}}},
      // Two recorded sessions of this PC among the account's: both were ours to end.
      {"listener 1001\nsession 4321 987654 1001 1001 12 sshd\nsession 4400 990000 1001 1001 3 sshd-session\n"
       "ended 4400\nended 4321\n",
       HolderReply{Kind::sessions, {}, {sshd, other}, 1001, {4400, 4321}}},
      // Control characters in a process name never reach a log.
      {"holder 7 1 0 1001 3 ev\x1b[2Jil\x7f\n", HolderReply{Kind::holder, {7, 1, 0, 1001, 3, "ev[2Jil"}, {}, 0, {}}},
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
      {"holder 4321 987654 1001 1001 12 sshd\nended 4321\nended 4321\n", std::nullopt},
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

TEST(SessionLine, NamesTheSessionOrSaysItCannot) {
  const std::string boot = "4f1c2a3b-0d9e-4c51-8a77-0123456789ab";
  struct Case {
    std::string line;
    std::optional<SessionLine> read;  // nothing: not a session line
  };
  const Case cases[] = {
      {"pelsor-session 4321 987654 " + boot + " 1001 sshd", SessionLine{OwnSession{4321, 987654, boot, 1001, "sshd"}}},
      {"pelsor-session 4321 987654 " + boot + " 1001 sshd-session\r",
       SessionLine{OwnSession{4321, 987654, boot, 1001, "sshd-session"}}},
      {"pelsor-session none", SessionLine{}},
      {"Welcome to the server", std::nullopt},
      {"pelsor-session", std::nullopt},
      {"pelsor-session 0 987654 " + boot + " 1001 sshd", std::nullopt},
      {"pelsor-session 4321 987654 " + boot + " 1001", std::nullopt},
      {"pelsor-session x 987654 " + boot + " 1001 sshd", std::nullopt},
      // The boot id goes back to the server's shell: nothing but hexadecimal digits and dashes.
      {"pelsor-session 4321 987654 $(reboot) 1001 sshd", std::nullopt},
      {"pelsor-session 4321 987654 ab;cd 1001 sshd", std::nullopt},
      {"pelsor-session 4321 987654 " + std::string(80, 'a') + " 1001 sshd", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_session_line(c.line), c.read) << c.line;
}

TEST(HolderArguments, EverySessionReachesTheServerAsNumbersAndItsBootId) {
  const TunnelConfig config{"gw.example", "me", "", 2222, 39089, 8765, false};
  const std::vector<OwnSession> recorded{{4321, 987654, "4f1c-0a", 1001, "sshd"}, {77, 5, "beef", 1001, "sshd"}};
  auto args = holder_ssh_args(config, {}, recorded);
  EXPECT_TRUE(args.back().ends_with("' pelsor-holder 39089 4321:987654:4f1c-0a 77:5:beef")) << args.back();
  // Neither the holder's ssh nor the tunnel's may ride on another connection, or carry one.
  for (const auto& line : {args, tunnel_ssh_args(config)}) {
    const std::string joined = [&] {
      std::string all;
      for (const auto& arg : line) all += arg + " ";
      return all;
    }();
    EXPECT_NE(joined.find("-o ControlMaster=no -o ControlPath=none"), std::string::npos) << joined;
    EXPECT_NE(joined.find("-o ConnectTimeout=10"), std::string::npos) << joined;
  }
}

class SessionRecordFile : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(home_.data_dir()); }
  OwnSession session(std::uint32_t pid) { return {pid, 1000 + pid, "b007-1d", 1001, "sshd"}; }
  test::TempHome home_;
  const TunnelConfig config_{"gw.example", "me", "/k/id", 2222, 39089, 8765, true};
  const std::string machine_ = "0123456789abcdef0123456789abcdef";
};

TEST_F(SessionRecordFile, KeptPerMachineForTheSameTunnelOnly) {
  EXPECT_TRUE(load_session_record(config_, machine_).sessions.empty());
  ASSERT_TRUE(record_own_session(config_, machine_, session(4321)));
  ASSERT_TRUE(session_record_path(machine_));
  EXPECT_EQ(session_record_path(machine_)->parent_path(), home_.data_dir());
  EXPECT_EQ(load_session_record(config_, machine_).sessions, std::vector{session(4321)});

  for (auto other : {TunnelConfig{config_.host, config_.user, "", 2222, 39090, 8765, true},
                     TunnelConfig{"gw2.example", config_.user, "", 2222, 39089, 8765, true},
                     TunnelConfig{config_.host, "you", "", 2222, 39089, 8765, true},
                     TunnelConfig{config_.host, config_.user, "", 22, 39089, 8765, true}})
    EXPECT_TRUE(load_session_record(other, machine_).sessions.empty()) << other.host << " " << other.remote_port;
  // The identity, the local port and the host-key choice do not change whose session it is.
  EXPECT_EQ(load_session_record(TunnelConfig{config_.host, config_.user, "", 2222, 39089, 1, false}, machine_).sessions,
            std::vector{session(4321)});

  // Another PC sharing this home folder has a file of its own and never reads ours; a copy of our
  // file under its name is not its record either.
  const std::string other_pc = "fedcba9876543210fedcba9876543210";
  EXPECT_TRUE(load_session_record(config_, other_pc).sessions.empty());
  std::filesystem::copy_file(*session_record_path(machine_), *session_record_path(other_pc));
  EXPECT_TRUE(load_session_record(config_, other_pc).sessions.empty());
  ASSERT_TRUE(record_own_session(config_, other_pc, session(99)));
  EXPECT_EQ(load_session_record(config_, machine_).sessions, std::vector{session(4321)});

  // A machine without an id keeps nothing, so it can end nothing.
  for (const char* unusable : {"", "../x", "a b", "a/b"}) {
    EXPECT_FALSE(session_record_path(unusable)) << unusable;
    EXPECT_FALSE(record_own_session(config_, unusable, session(1))) << unusable;
  }
}

TEST_F(SessionRecordFile, KeepsTheNewestSessionsAndForgetsEndedOnes) {
  for (std::uint32_t pid = 1; pid <= kRecordedSessions + 3; ++pid)
    ASSERT_TRUE(record_own_session(config_, machine_, session(pid)));
  auto kept = load_session_record(config_, machine_).sessions;
  ASSERT_EQ(kept.size(), kRecordedSessions);
  EXPECT_EQ(kept.front(), session(4));
  EXPECT_EQ(kept.back(), session(kRecordedSessions + 3));
  ASSERT_TRUE(forget_own_session(config_, machine_, session(5)));
  kept = load_session_record(config_, machine_).sessions;
  EXPECT_EQ(kept.size(), kRecordedSessions - 1);
  EXPECT_EQ(std::ranges::count(kept, session(5)), 0);
}

TEST_F(SessionRecordFile, ABrokenRecordIsNoRecord) {
  const std::string head =
      R"({"machine":")" + machine_ + R"(","host":"gw.example","user":"me","port":2222,"remote_port":39089,)";
  const std::string broken[] = {
      "",
      "{",
      "[]",
      head + R"("sessions":{}})",
      // The record of the earlier kind, made by timing and not by proof, is not taken.
      R"({"host":"gw.example","user":"me","port":2222,"remote_port":39089,"pid":4321,"start":1,"name":"sshd","uid":1})",
      head + R"("sessions":[{"pid":-4321,"start":1,"boot":"ab","uid":1,"name":"sshd"}]})",
      head + R"("sessions":[{"pid":4321.5,"start":1,"boot":"ab","uid":1,"name":"sshd"}]})",
      head + R"("sessions":[{"pid":"4321; kill 1","start":1,"boot":"ab","uid":1,"name":"sshd"}]})",
      head + R"("sessions":[{"pid":0,"start":1,"boot":"ab","uid":1,"name":"sshd"}]})",
      head + R"j("sessions":[{"pid":4321,"start":1,"boot":"ab $(reboot)","uid":1,"name":"sshd"}]})j",
      head + R"("sessions":[{"pid":4321,"start":1,"uid":1,"name":"sshd"}]})",
  };
  for (const auto& text : broken) {
    test::write_text(*session_record_path(machine_), text);
    EXPECT_TRUE(load_session_record(config_, machine_).sessions.empty()) << text;
  }
}

}  // namespace
}  // namespace pelsor
