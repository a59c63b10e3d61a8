// The page bridge: which requests get a reply, where each command runs, and what is posted.
#include "app/bridge.h"

#include <gtest/gtest.h>

#include "api/dispatch.h"
#include "api/startup.h"
#include "support/temp_home.h"

namespace pelsor {
namespace {

struct Posted {
  std::uint64_t id;
  std::string reply;
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    load_settings(*state_);
    hooks_.post_reply = [this](std::uint64_t id, std::string reply) { replies_.push_back({id, std::move(reply)}); };
    hooks_.post_apply_behavior = [this] { events_.push_back("apply_behavior"); };
    hooks_.start_worker = [this](std::function<void()> job) {
      events_.push_back("worker");
      jobs_.push_back(std::move(job));
    };
    hooks_.pick = [this](PickRequest request, std::function<void(std::optional<std::string>)> done) {
      picks_.push_back(request);
      pick_answers_.push_back(std::move(done));
    };
  }

  void send(const std::string& text) { handle_page_message(state_, text, hooks_); }

  std::string direct_reply(const std::string& cmd, const json& args) {
    return reply_text(dispatch_command(*state_, cmd, args));
  }

  test::TempHome home_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  BridgeHooks hooks_;
  std::vector<Posted> replies_;
  std::vector<std::string> events_;
  std::vector<std::function<void()>> jobs_;
  std::vector<PickRequest> picks_;
  std::vector<std::function<void(std::optional<std::string>)>> pick_answers_;
};

TEST_F(BridgeTest, UnusableRequestsGetNoReplyAtAll) {
  for (const char* text : {"not json", "[1,2]", R"({"cmd":"hosts.list"})", R"({"id":"5","cmd":"hosts.list"})",
                           R"({"id":-1,"cmd":"hosts.list"})", R"({"id":2.5,"cmd":"hosts.list"})",
                           R"({"id":1e3,"cmd":"hosts.list"})", R"({"id":18446744073709551616,"cmd":"hosts.list"})"}) {
    send(text);
    EXPECT_TRUE(replies_.empty()) << text;
  }
  EXPECT_TRUE(events_.empty());
}

TEST_F(BridgeTest, QuickCommandIsAnsweredOnTheCallingThreadWithNullArguments) {
  send(R"({"id":5,"cmd":"security.get"})");
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].id, 5u);
  EXPECT_EQ(replies_[0].reply, direct_reply("security.get", nullptr));
  EXPECT_TRUE(replies_[0].reply.starts_with(R"({"data":{"custom":false,"list":[)")) << replies_[0].reply;
  EXPECT_TRUE(events_.empty());
}

TEST_F(BridgeTest, LargestIdIsKept) {
  send(R"({"id":18446744073709551615,"cmd":"security.get"})");
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].id, 18446744073709551615ull);
}

TEST_F(BridgeTest, MissingCommandFailsWithTheBareUnknownCommandMessage) {
  send(R"({"id":7})");
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].reply, R"({"error":"알 수 없는 명령입니다: ","ok":false})");
}

TEST_F(BridgeTest, WorkerCommandsRunOnTheirOwnThreadAndReplyFromThere) {
  for (const char* name :
       {"host.test", "host.install_key", "host.run_startup", "host.trust_key", "logs.day", "jobs.list", "jobs.log"}) {
    replies_.clear();
    jobs_.clear();
    send(std::string(R"({"id":9,"cmd":")") + name + R"(","args":{"name":"x"}})");
    EXPECT_TRUE(replies_.empty()) << name << ": answered before its thread ran";
    ASSERT_EQ(jobs_.size(), 1u) << name;
    jobs_[0]();
    ASSERT_EQ(replies_.size(), 1u) << name;
    EXPECT_EQ(replies_[0].id, 9u);
    EXPECT_EQ(replies_[0].reply, direct_reply(name, json{{"name", "x"}})) << name;
  }
}

TEST_F(BridgeTest, OnlyTheExactWorkerNamesLeaveTheWindowThread) {
  EXPECT_TRUE(is_worker_command("host.test"));
  EXPECT_TRUE(is_worker_command("pick.folder"));
  EXPECT_FALSE(is_worker_command("HOST.TEST"));
  EXPECT_FALSE(is_worker_command("host.test "));
  EXPECT_FALSE(is_worker_command("hosts.save"));
  EXPECT_FALSE(is_worker_command("behavior.set"));
}

TEST_F(BridgeTest, BehaviorSetIsFollowedByApplyBehaviorEvenWhenItFails) {
  send(R"({"id":3,"cmd":"behavior.set","args":{"tunnelPort":1}})");
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].reply.find(R"("ok":false)") != std::string::npos, true) << replies_[0].reply;
  EXPECT_EQ(events_, std::vector<std::string>{"apply_behavior"});

  send(R"({"id":4,"cmd":"behavior.get"})");
  EXPECT_EQ(events_.size(), 1u) << "only behavior.set applies the behaviour";
}

TEST_F(BridgeTest, PickRequestsOpenTheDialogAndAnswerWhenTheUserDoes) {
  send(R"({"id":11,"cmd":"pick.file","args":{"title":"프로그램 고르기","filter":"exe"}})");
  send(R"({"id":12,"cmd":"pick.folder","args":{"title":5,"filter":"exe"}})");
  ASSERT_EQ(picks_.size(), 2u);
  EXPECT_FALSE(picks_[0].folder);
  EXPECT_EQ(picks_[0].title, "프로그램 고르기");
  EXPECT_EQ(picks_[0].filter, "exe");
  EXPECT_TRUE(picks_[1].folder);
  EXPECT_EQ(picks_[1].title, "") << "a title that is no string keeps the dialog's own";
  EXPECT_EQ(picks_[1].filter, "") << "the folder dialog has no file types";
  EXPECT_TRUE(replies_.empty());

  pick_answers_[1](std::nullopt);
  pick_answers_[0]("/opt/도구/run me");
  ASSERT_EQ(replies_.size(), 2u);
  EXPECT_EQ(replies_[0].id, 12u);
  EXPECT_EQ(replies_[0].reply, R"({"data":null,"ok":true})");
  EXPECT_EQ(replies_[1].id, 11u);
  EXPECT_EQ(replies_[1].reply, R"({"data":"/opt/도구/run me","ok":true})");
}

TEST(FileTypes, OnlyTheExactExeFilterOffersExecutablesFirst) {
  auto types = file_types("exe");
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].name, "실행 파일");
  EXPECT_EQ(types[0].patterns, (std::vector<std::string>{"*.exe", "*.cmd", "*.bat"}));
  EXPECT_NE(std::find(types[0].mime_types.begin(), types[0].mime_types.end(), "application/x-executable"),
            types[0].mime_types.end());
  EXPECT_EQ(types[1].name, "모든 파일");
  EXPECT_EQ(types[1].patterns, std::vector<std::string>{"*"});
  for (const char* other : {"EXE", "exe ", "", "bat"}) EXPECT_TRUE(file_types(other).empty()) << other;
}

}  // namespace
}  // namespace pelsor
