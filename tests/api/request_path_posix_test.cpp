// The request path: which requests get a reply, where each command runs, what follows it, and
// the one rule for the commands that need the window.
#include "api/request_path.h"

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

class PageRequests : public ::testing::Test {
 protected:
  PageRequests() {
    load_settings(*state_);
    hooks_.reply = [this](std::uint64_t id, std::string reply) { replies_.push_back({id, std::move(reply)}); };
    hooks_.after_behavior_change = [this] { events_.push_back("apply_behavior"); };
    hooks_.start_worker = [this](std::function<void()> job) {
      events_.push_back("worker");
      jobs_.push_back(std::move(job));
    };
    hooks_.pick = [this](PickRequest request, std::function<void(std::optional<std::string>)> done) {
      picks_.push_back(request);
      pick_answers_.push_back(std::move(done));
    };
  }

  void send(const std::string& text) { handle_request(state_, text, hooks_); }

  std::string direct_reply(const std::string& cmd, const json& args) {
    return reply_text(dispatch_command(*state_, cmd, args));
  }

  test::TempHome home_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  RequestHooks hooks_;
  std::vector<Posted> replies_;
  std::vector<std::string> events_;
  std::vector<std::function<void()>> jobs_;
  std::vector<PickRequest> picks_;
  std::vector<std::function<void(std::optional<std::string>)>> pick_answers_;
};

TEST_F(PageRequests, UnusableRequestsGetNoReplyAtAll) {
  for (const char* text : {"not json", "[1,2]", R"({"cmd":"hosts.list"})", R"({"id":"5","cmd":"hosts.list"})",
                           R"({"id":-1,"cmd":"hosts.list"})", R"({"id":2.5,"cmd":"hosts.list"})",
                           R"({"id":1e3,"cmd":"hosts.list"})", R"({"id":18446744073709551616,"cmd":"hosts.list"})"}) {
    send(text);
    EXPECT_TRUE(replies_.empty()) << text;
  }
  EXPECT_TRUE(events_.empty());
}

TEST_F(PageRequests, QuickCommandIsAnsweredOnTheCallingThreadWithNullArguments) {
  send(R"({"id":5,"cmd":"security.get"})");
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].id, 5u);
  EXPECT_EQ(replies_[0].reply, direct_reply("security.get", nullptr));
  EXPECT_TRUE(replies_[0].reply.starts_with(R"({"data":{"custom":false,"list":[)")) << replies_[0].reply;
  EXPECT_TRUE(events_.empty());
}

TEST_F(PageRequests, LargestIdIsKept) {
  send(R"({"id":18446744073709551615,"cmd":"security.get"})");
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].id, 18446744073709551615ull);
}

TEST_F(PageRequests, MissingCommandFailsWithTheBareUnknownCommandMessage) {
  send(R"({"id":7})");
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].reply, R"({"error":"알 수 없는 명령입니다: ","ok":false})");
}

TEST_F(PageRequests, WorkerCommandsRunOnTheirOwnThreadAndReplyFromThere) {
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

TEST_F(PageRequests, OnlyTheExactWorkerNamesLeaveTheWindowThread) {
  EXPECT_TRUE(is_worker_command("host.test"));
  EXPECT_TRUE(is_worker_command("pick.folder"));
  EXPECT_FALSE(is_worker_command("HOST.TEST"));
  EXPECT_FALSE(is_worker_command("host.test "));
  EXPECT_FALSE(is_worker_command("hosts.save"));
  EXPECT_FALSE(is_worker_command("behavior.set"));
}

TEST_F(PageRequests, BehaviorSetIsFollowedByApplyBehaviorEvenWhenItFails) {
  send(R"({"id":3,"cmd":"behavior.set","args":{"tunnelPort":1}})");
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].reply.find(R"("ok":false)") != std::string::npos, true) << replies_[0].reply;
  EXPECT_EQ(events_, std::vector<std::string>{"apply_behavior"});

  send(R"({"id":4,"cmd":"behavior.get"})");
  EXPECT_EQ(events_.size(), 1u) << "only behavior.set applies the behaviour";
}

TEST_F(PageRequests, PickRequestsOpenTheDialogAndAnswerWhenTheUserDoes) {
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

// The one rule for the commands that need the window: exact names, as every other command name.
TEST(WindowCommands, OnlyTheExactDialogNamesNeedTheWindow) {
  struct Case {
    const char* name;
    bool window;
  };
  for (const Case& c : {Case{"pick.file", true}, Case{"pick.folder", true}, Case{"pick.", false}, Case{"pick", false},
                        Case{"pick.files", false}, Case{"pick.file ", false}, Case{"PICK.FILE", false},
                        Case{"pick.Folder", false}, Case{"pick.dir", false}, Case{"host.test", false},
                        Case{"hosts.list", false}, Case{"behavior.set", false}, Case{"", false}}) {
    EXPECT_EQ(needs_window(c.name), c.window) << c.name;
    EXPECT_EQ(find_command(c.name) != nullptr && c.window, false)
        << c.name << ": a window command in the command table";
  }
}

// What a request for a window command, or for a name that only looks like one, is answered, in a
// front end with a window (the page) and in one without (pelsor-cmd, the control socket).
TEST_F(PageRequests, WindowCommandsOpenTheDialogOrFailWithoutAWindowAndLookAlikesAreUnknown) {
  struct Case {
    const char* cmd;
    bool dialog;             // with a window: opens the dialog, answered when the user is
    const char* windowless;  // without a window: the error of the reply
  };
  const Case cases[] = {
      {"pick.file", true, "창에서만 쓸 수 있는 명령입니다: pick.file"},
      {"pick.folder", true, "창에서만 쓸 수 있는 명령입니다: pick.folder"},
      {"pick.files", false, "알 수 없는 명령입니다: pick.files"},
      {"pick.", false, "알 수 없는 명령입니다: pick."},
      {"pick.Folder", false, "알 수 없는 명령입니다: pick.Folder"},
      {"PICK.FILE", false, "알 수 없는 명령입니다: PICK.FILE"},
      {"pick.file ", false, "알 수 없는 명령입니다: pick.file "},
  };
  for (const Case& c : cases) {
    const std::string request = json{{"id", 21}, {"cmd", c.cmd}, {"args", {{"title", "t"}}}}.dump();
    replies_.clear();
    picks_.clear();
    send(request);
    EXPECT_EQ(picks_.size(), c.dialog ? 1u : 0u) << c.cmd;
    const std::string windowless_reply = reply_text(std::unexpected(std::string(c.windowless)));
    if (c.dialog) {
      EXPECT_TRUE(replies_.empty()) << c.cmd << ": answered before the user was";
    } else {
      ASSERT_EQ(replies_.size(), 1u) << c.cmd;
      EXPECT_EQ(replies_[0].reply, windowless_reply) << c.cmd << ": the page answers as a front end without a window";
    }
    EXPECT_EQ(answer_request(state_, request), windowless_reply) << c.cmd;
  }
  EXPECT_TRUE(events_.empty()) << "no worker and no behaviour change for a window command";
}

TEST_F(PageRequests, AWindowlessFrontEndRunsSlowCommandsHereAndStillFollowsBehaviourChanges) {
  int changes = 0;
  EXPECT_EQ(answer_request(state_, R"({"id":4,"cmd":"jobs.log","args":{"id":"x"}})", [&] { ++changes; }),
            direct_reply("jobs.log", json{{"id", "x"}}));
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(answer_request(state_, R"({"id":3,"cmd":"behavior.set","args":{"tunnelPort":1}})", [&] { ++changes; }),
            R"({"error":"터널 포트는 1024~65535 사이의 숫자여야 합니다","ok":false})");
  EXPECT_EQ(changes, 1) << "a failed behaviour change is followed too";
  EXPECT_EQ(answer_request(state_, R"({"id":"3","cmd":"app.info"})"), std::nullopt);
}

}  // namespace
}  // namespace pelsor
