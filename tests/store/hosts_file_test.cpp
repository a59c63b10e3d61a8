#include "store/hosts_file.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

HostsDocument parse(const std::string& text) {
  auto document = parse_hosts_text(text);
  EXPECT_TRUE(document.has_value()) << (document ? "" : document.error());
  return document ? *document : HostsDocument{};
}

std::string body(const HostsDocument& document) {
  auto text = render_hosts_file(document);
  EXPECT_TRUE(text.has_value());
  return text ? text->substr(kHostsHeader.size()) : std::string();
}

TEST(HostsFile, HeaderIsSixteenLinesAndAnEmptyOne) {
  EXPECT_EQ(kHostsHeader.size(), 1445u);
  EXPECT_EQ(std::count(kHostsHeader.begin(), kHostsHeader.end(), '\n'), 17);
  EXPECT_TRUE(kHostsHeader.ends_with(".\n\n"));
}

TEST(HostsFile, ShapeErrorsGiveTheirMessages) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"host = 1", "host 는 [[host]] 배열이어야 한다"},
      {"host = [1]", "[[host]] 항목이 표가 아니다"},
      {"policy = 1", "policy 는 표여야 한다"},
      {"[policy]\ndeny = 'x'", "deny 는 문자열 목록이어야 한다"},
      {"[policy]\ndeny = ['a', 1]", "deny 는 문자열 목록이어야 한다"},
  };
  for (const auto& c : cases) {
    auto document = parse_hosts_text(c.text);
    ASSERT_FALSE(document.has_value()) << c.text;
    EXPECT_EQ(document.error(), c.error) << c.text;
  }
  auto broken = parse_hosts_text("[[host]\nname = 'x'");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("TOML 해석 실패: ")) << broken.error();
}

TEST(HostsFile, OnlyOneLeadingByteOrderMarkIsSkipped) {
  const std::string mark = "\xEF\xBB\xBF", body = "[[host]]\nname = 'a'\n";
  ASSERT_TRUE(parse_hosts_text(mark + body));
  auto doubled = parse_hosts_text(mark + mark + body);
  ASSERT_FALSE(doubled.has_value());
  EXPECT_TRUE(doubled.error().starts_with("TOML 해석 실패: ")) << doubled.error();
  EXPECT_TRUE(doubled.error().ends_with("(line 1, column 1)")) << doubled.error();
}

TEST(HostsFile, ReadsValuesByType) {
  auto document = parse(
      "\xEF\xBB\xBF"  // an editor's byte-order mark
      "[[host]]\nname = 'a'\nkind = 'ssh'\nport = '22'\nrun_as_root = 'yes'\nuser = 7\n"
      "[[host]]\nname = 'b'\nkind = 'ssh'\nport = -5\naccept_new_host_key = true\n");
  ASSERT_EQ(document.hosts.size(), 2u);
  EXPECT_EQ(document.hosts[0].port, "");  // a quoted port is not a port
  EXPECT_FALSE(document.hosts[0].run_as_root);
  EXPECT_EQ(document.hosts[0].user, "");
  EXPECT_EQ(document.hosts[1].port, "-5");
  EXPECT_TRUE(document.hosts[1].accept_new_host_key);
  EXPECT_FALSE(document.deny.has_value());
}

TEST(HostsFile, WritesKnownKeysByKind) {
  auto document = parse(
      "[[host]]\nname = ' l '\nkind = 'local'\ndesktop = true\njump = 'x'\naccept_new_host_key = true\n"
      "port = 22\n"
      "[[host]]\nname = 'w'\nkind = 'ssh'\nshell = 'PowerShell'\ndesktop = true\nhost = 'h'\n"
      "[[host]]\nname = 'v'\nkind = 'ssh'\nshell = 'powershell'\ndesktop = true\nport = '22'\n");
  document.hosts[0].port = " +22 ";
  std::string text = body(document);
  auto reread = parse(text);
  ASSERT_EQ(reread.hosts.size(), 3u);
  const toml::table& local = reread.hosts[0].extra_keys;
  EXPECT_TRUE(local.empty());
  EXPECT_EQ(reread.hosts[0].name, "l");
  EXPECT_FALSE(reread.hosts[0].desktop);
  EXPECT_EQ(reread.hosts[0].jump, "");
  EXPECT_EQ(reread.hosts[0].port, "22");
  // Capital letters: not powershell, so no desktop flag.
  EXPECT_FALSE(reread.hosts[1].desktop);
  EXPECT_TRUE(reread.hosts[2].desktop);
  // Every SSH host carries accept_new_host_key, local ones never.
  EXPECT_NE(text.find("accept_new_host_key = false"), std::string::npos);
  auto root = toml::parse(text);
  EXPECT_FALSE(root["host"][0]["accept_new_host_key"]);
  EXPECT_TRUE(root["host"][1]["accept_new_host_key"].is_boolean());
  EXPECT_FALSE(root["host"][2]["port"]);  // the quoted port was dropped
}

TEST(HostsFile, UnknownKeysSurviveAtEveryLevel) {
  auto document = parse(
      "top = 1\n[extra]\nx = 'y'\n[policy]\nnote = 'keep'\ndeny = []\n"
      "[[host]]\nname = 'a'\nkind = 'ssh'\nhost_key_alias = 'alias'\n[host.sub]\nk = 2\n");
  EXPECT_TRUE(document.deny.has_value());
  EXPECT_TRUE(document.deny->empty());
  auto root = toml::parse(body(document));
  EXPECT_EQ(root["top"].value<int64_t>(), 1);
  EXPECT_EQ(root["extra"]["x"].value<std::string>(), "y");
  EXPECT_EQ(root["policy"]["note"].value<std::string>(), "keep");
  ASSERT_TRUE(root["policy"]["deny"].is_array());
  EXPECT_TRUE(root["policy"]["deny"].as_array()->empty());
  EXPECT_EQ(root["host"][0]["host_key_alias"].value<std::string>(), "alias");
  EXPECT_EQ(root["host"][0]["sub"]["k"].value<int64_t>(), 2);
}

// Unknown values and deny patterns are written as they are, line breaks and quotes included.
TEST(HostsFile, TextsWithLineBreaksReadBackUnchanged) {
  for (const std::string text : {"a\nb", "mu'''lti\nline", "\nfirst line empty", "tab\tand\nquote'", "x\r\ny''"}) {
    HostsDocument document = parse("[[host]]\nname = 'a'\nkind = 'local'\n");
    document.hosts[0].extra_keys.insert_or_assign("note", text);
    document.deny = std::vector<std::string>{text};
    auto written = render_hosts_file(document);
    ASSERT_TRUE(written.has_value());
    auto again = parse_hosts_text(*written);
    ASSERT_TRUE(again.has_value()) << again.error() << "\n" << *written;
    ASSERT_EQ(again->hosts.size(), 1u);
    EXPECT_EQ(again->hosts[0].extra_keys["note"].value<std::string>(), text);
    EXPECT_EQ(again->deny, document.deny);
  }
}

// The TOML writer puts these keys down unquoted; such a document is refused, never written broken
// or with a key renamed ('run_' would come back as run_).
TEST(HostsFile, KeysTheWriterCannotQuoteAreRefused) {
  for (const char* key : {"it's", "a\nb", "tab\there", "'run_'", "'"}) {
    HostsDocument document = parse("[[host]]\nname = 'a'\nkind = 'local'\n");
    document.hosts[0].extra_keys.insert_or_assign(key, 1);
    auto written = render_hosts_file(document);
    ASSERT_FALSE(written.has_value()) << *written;
    EXPECT_TRUE(written.error().starts_with("TOML 쓰기 실패: ")) << written.error();
  }
}

TEST(HostsFile, EmptyPolicyTableIsNotWritten) {
  auto document = parse("[policy]\ndeny = ['a']\n");
  document.deny.reset();
  auto root = toml::parse(body(document));
  EXPECT_FALSE(root["policy"]);
  ASSERT_TRUE(root["host"].is_array());  // an empty host list is still written
}

}  // namespace
}  // namespace pelsor
