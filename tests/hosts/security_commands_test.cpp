#include "hosts/security_commands.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace pelsor {
namespace {

class Security : public test::AppFixture {};

TEST_F(Security, DefaultsAreShownAndCompile) {
  json data = ok("security.get");
  EXPECT_EQ(data["custom"], false);
  ASSERT_EQ(data["list"].size(), 5u);
  EXPECT_EQ(data["list"][0].get<std::string>().size(), 24u);
  EXPECT_EQ(data["list"][4].get<std::string>().size(), 48u);
  for (const auto& pattern : default_deny_patterns()) EXPECT_FALSE(pattern_error(pattern)) << pattern;
}

TEST_F(Security, DefaultsInOrderStoreNoKey) {
  json list = default_deny_patterns();
  json data = ok("security.set", json{{"list", list}}.dump());
  EXPECT_EQ(data["security"]["custom"], false);
  EXPECT_EQ(hosts_text().find("deny ="), std::string::npos);
  std::swap(list[0], list[1]);
  data = ok("security.set", json{{"list", list}}.dump());
  EXPECT_EQ(data["security"]["custom"], true);
  EXPECT_EQ(data["security"]["list"], list);
}

TEST_F(Security, CleaningSplittingAndIndex) {
  json data = ok("security.set", json{{"list", {1, "   ", default_deny_patterns()[1], "a\nb "}}}.dump());
  EXPECT_EQ(data["saved"], true);
  EXPECT_EQ(data["security"]["list"], json({default_deny_patterns()[1], "a", "b"}));
  std::string before = hosts_text();
  data = ok("security.set", R"({"list":[1,"  ","(unclosed","ok"]})");
  EXPECT_EQ(data["saved"], false);
  EXPECT_EQ(data["index"], 0);
  std::string message = data["message"];
  EXPECT_TRUE(message.starts_with("정규식이 올바르지 않습니다: ")) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos);
  EXPECT_EQ(hosts_text(), before);
  // What the agent cannot run is refused too.
  EXPECT_EQ(ok("security.set", R"j({"list":["(a)\\1"]})j")["saved"], false);
  EXPECT_EQ(ok("security.set", R"j({"list":["(?=x)"]})j")["saved"], false);
}

TEST_F(Security, EveryStoredLineMustCompileOnItsOwn) {
  struct Case {
    const char* list;
    int index;  // -1: saved
  } cases[] = {
      {R"j(["(a\nb)"])j", 0},                  // whole it compiles, its lines "(a" and "b)" do not
      {R"j(["ok", 5, "x\n\n  [z  \n"])j", 1},  // the index counts cleaned elements only
      {R"j(["a\n(b|c)\nd"])j", -1},
      {R"j(["x\r\ny", "(q"])j", 1},
  };
  for (const Case& c : cases) {
    const std::string before = hosts_text();
    json data = ok("security.set", std::string(R"({"list":)") + c.list + "}");
    if (c.index < 0) {
      EXPECT_EQ(data["saved"], true) << c.list;
      continue;
    }
    EXPECT_EQ(data["saved"], false) << c.list;
    EXPECT_EQ(data["index"], c.index) << c.list;
    EXPECT_TRUE(data["message"].get<std::string>().starts_with("정규식이 올바르지 않습니다: ")) << data;
    EXPECT_EQ(hosts_text(), before) << c.list;
  }
  // Whatever was stored reads back as patterns that all compile.
  const json stored = ok("security.get");
  for (const auto& line : stored["list"]) EXPECT_FALSE(pattern_error(line)) << line;
}

TEST_F(Security, EmptyListAndResetRemoveTheKey) {
  ok("security.set", R"({"list":["x"]})");
  EXPECT_NE(hosts_text().find("deny = [ 'x' ]"), std::string::npos) << hosts_text();
  json data = ok("security.set", R"({"list":[]})");
  EXPECT_EQ(data["security"]["custom"], false);
  ok("security.set", R"({"list":["x"]})");
  data = ok("security.reset");
  EXPECT_EQ(data["saved"], true);
  EXPECT_EQ(data["security"]["custom"], false);
  EXPECT_EQ(hosts_text().find("deny ="), std::string::npos);
}

TEST_F(Security, ExplicitEmptyListIsCustom) {
  write_hosts("[[host]]\nname = 'a'\nkind = 'local'\n[policy]\ndeny = []\n");
  load();
  EXPECT_EQ(ok("security.get"), json::parse(R"({"custom":true,"list":[]})"));
}

}  // namespace
}  // namespace pelsor
