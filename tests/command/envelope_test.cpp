/*
 * Follows a command from text to reply: request text is parsed into id, cmd and args, a command
 * yields either data or an error text, and that result becomes compact JSON inside a script call
 * carrying the request's id. The Envelope tests call the parsing and reply functions directly,
 * while the Dispatch tests run commands against the fixture's state.
 */
#include "command/envelope.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace pelsor {
namespace {

// The id must be an unsigned 64-bit integer. 1e2 and 5.0 have whole values but parse as floating
// point, and 18446744073709551616 is 2^64, one past the largest. The last text has a good id and
// fails for its invalid UTF-8.
TEST(Envelope, RequestsWithoutAUsableIdAreDropped) {
  for (const char* text : {"not json", "[1]", R"({"cmd":"app.info"})", R"({"id":-1,"cmd":"x"})",
                           R"({"id":"7","cmd":"x"})", R"({"id":1.5})", R"({"id":1e2})", R"({"id":5.0})",
                           R"({"id":18446744073709551616})", "{\"id\":1,\"cmd\":\"\xFF\"}"}) {
    EXPECT_FALSE(parse_request(text).has_value()) << text;
  }
}

TEST(Envelope, DefaultsForCmdAndArgs) {
  auto request = parse_request(R"({"id":18446744073709551615})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->id, 18446744073709551615ULL);
  EXPECT_EQ(request->cmd, "");
  EXPECT_TRUE(request->args.is_null());
  // A cmd of the wrong type reads as empty instead of rejecting the request, and args may be an
  // array.
  request = parse_request(R"({"id":3,"cmd":7,"args":[1,2]})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->cmd, "");
  EXPECT_EQ(request->args, json::parse("[1,2]"));
}

TEST(Envelope, ReplyTextIsCompactAndOrdered) {
  EXPECT_EQ(reply_text(json{{"b", 1}, {"a", "한"}}), R"({"data":{"a":"한","b":1},"ok":true})");
  EXPECT_EQ(reply_text(std::unexpected(std::string("실패"))), R"({"error":"실패","ok":false})");
  EXPECT_EQ(reply_script(5, R"({"data":null,"ok":true})"), R"(window.__pelsor_reply(5,{"data":null,"ok":true}))");
  // Text from a broken file must not make the reply throw.
  EXPECT_EQ(reply_text(json("a\xFF")), "{\"data\":\"a\xEF\xBF\xBD\",\"ok\":true}");
}

class Dispatch : public test::AppFixture {};

TEST_F(Dispatch, NamesAreCaseSensitive) {
  auto result = run("hosts.LIST");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "알 수 없는 명령입니다: hosts.LIST");
  result = run("");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "알 수 없는 명령입니다: ");
  // Commands of the page shell are never the dispatcher's.
  EXPECT_FALSE(run("pick.file"));
}

TEST_F(Dispatch, WrongArgumentShapesReadAsEmpty) {
  json plain = ok("hosts.list");
  EXPECT_EQ(ok("hosts.list", "[1,2]"), plain);
  EXPECT_EQ(ok("hosts.list", R"({"reload":"yes"})"), plain);
}

TEST_F(Dispatch, StrayExceptionBecomesFailureAndStateStaysUsable) {
  // The hook throws in the middle of hosts.save, and run must still return an error carrying the
  // exception's text.
  state_->after_hosts_commit = [](AppState&) { throw std::runtime_error("boom"); };
  auto result = run("hosts.save", R"({"host":{"name":"a","host":"h","user":"u"}})");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("boom"), std::string::npos);
  state_->after_hosts_commit = nullptr;
  // The lock was released and the next command works.
  EXPECT_EQ(ok("hosts.list")["hosts"].size(), 2u);
}

}  // namespace
}  // namespace pelsor
