#include "util/text.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/wine.h"

namespace pelsor {
namespace {

TEST(Utf8, ValidatesAndReplaces) {
  EXPECT_TRUE(is_valid_utf8("plain 한글"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("ab\xE2\x82"));        // cut short
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one maximal subpart: one replacement character.
  EXPECT_EQ(utf8_lossy("\xE2\x82x"), "\xEF\xBF\xBDx");
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n x\n", "x"},
      {"\xE3\x80\x80name\xC2\xA0", "name"},  // ideographic space, no-break space
      {"\xE2\x80\x8Bzw", "\xE2\x80\x8Bzw"},  // zero-width space is not White_Space
      {"   ", ""},
      {"\xFF ", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimmed(c.in), c.out) << c.in;
}

TEST(SplitLines, DropsOneCarriageReturnAndFinalEmptyLine) {
  auto lines = split_lines("a\r\nb\r\r\n\nc\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "b\r");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "c");
  EXPECT_TRUE(split_lines("").empty());
}

TEST(DecodeOutput, Utf8ThenCodePage949ThenReplacement) {
  EXPECT_EQ(platform::decode_output("한글"), "한글");
  // "한글" in code page 949
  EXPECT_EQ(platform::decode_output("\xC7\xD1\xB1\xDB"), "한글");
  // Not valid in either: replaced. (Wine's code page 949 gives 0xFF a private-use character.)
  if (!test::running_under_wine()) {
    EXPECT_EQ(platform::decode_output("\xFF"), "\xEF\xBF\xBD");
  }
}

TEST(ParseUnsigned, AcceptsDigitsWithOptionalPlus) {
  unsigned long long v = 0;
  EXPECT_TRUE(parse_unsigned("+22", 65535, v));
  EXPECT_EQ(v, 22u);
  EXPECT_FALSE(parse_unsigned("+", 65535, v));
  EXPECT_FALSE(parse_unsigned("", 65535, v));
  EXPECT_FALSE(parse_unsigned("2a", 65535, v));
  EXPECT_FALSE(parse_unsigned("65536", 65535, v));
  EXPECT_TRUE(parse_unsigned("18446744073709551615", ~0ULL, v));
  EXPECT_FALSE(parse_unsigned("18446744073709551616", ~0ULL, v));
}

// find_folded against the plain definition, with the needle, a near miss and the lead bytes at
// every position of a text long enough for the sixteen-byte steps and the bytes after them.
TEST(FindFolded, SameAnswerAsComparingEveryPosition) {
  const auto plain = [](std::string_view text, std::string_view needle, size_t from, LoweringLeads leads) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    for (size_t i = from; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (leads == LoweringLeads::stop && (byte == 0xC4 || byte == 0xE2)) return i;
      size_t k = 0;
      while (k < needle.size() && i + k < text.size() && lower(text[i + k]) == needle[k]) ++k;
      if (k == needle.size()) return i;
    }
    return std::string_view::npos;
  };
  const struct {
    const char* needle;
    const char* planted;
  } cases[] = {
      {"rm", "Rm"},       {"rm", "rM"},           {"rm", "r-m"},  // a near miss: first and last byte, not the middle
      {"r", "R"},         {"-rf", "-RF"},         {"c:\\\\users", "C:\\\\Users"},
      {"[1]", "[1]"},     {"[1]", "{1}"},  // '{' is '[' with 0x20 set: not a letter, compared exactly
      {"rm", "\xC4\xB0"}, {"rm", "\xE2\x84\xAA"},
  };
  const std::string filler(70, '.');
  for (const auto& c : cases) {
    for (size_t at = 0; at <= filler.size(); ++at) {
      std::string text = filler;
      text.insert(at, c.planted);
      for (const auto leads : {LoweringLeads::skip, LoweringLeads::stop})
        for (const size_t from : {size_t{0}, at, at + 1})
          ASSERT_EQ(find_folded(text, c.needle, from, leads), plain(text, c.needle, from, leads))
              << c.needle << " / " << c.planted << " at " << at << " from " << from;
    }
  }
}

}  // namespace
}  // namespace pelsor

namespace pelsor {
namespace {

TEST(UnicodeLower, FullCaseMappingForEveryScript) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"RM -RF /", "rm -rf /"}, {"ÀÉÎ Straße", "àéî straße"}, {"ΟΔΟΣ", "οδος"},  // final sigma
      {"İ", "i\xCC\x87"},     // capital I with dot: i and a combining dot
      {"\xE2\x84\xAA", "k"},  // Kelvin sign
      {"한글 ДОМ", "한글 дом"},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pelsor

namespace pelsor {
namespace {

std::string utf8_of(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// contains_lowered folds ASCII in place for an ASCII needle; that is only right while no other
// character lowers to ASCII than the two it looks for.
TEST(ContainsLowered, OnlyTwoCharactersOutsideAsciiLowerToAscii) {
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string lowered = unicode_lower(utf8_of(cp));
    if (cp == 0x130 || cp == 0x212A) continue;
    ASSERT_FALSE(
        std::any_of(lowered.begin(), lowered.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        << "U+" << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(ContainsLowered, SameAnswerAsLoweringBothSides) {
  const char* const texts[] = {"RM -RF /",
                               "rm",
                               "r m",
                               "ÉCOLE rm",
                               "\xE2\x84\xAA"
                               "EY",
                               "\xC4\xB0STANBUL",
                               "Σοφία ΟΔΟΣ",
                               "한글 RM",
                               "",
                               "xR"};
  const char* const needles[] = {"rm",   "key",     "i", "istanbul", "i\xCC\x87stanbul", "école",
                                 "οδος", "한글 rm", "r", "",         "m -rf /x"};
  for (const char* text : texts) {
    for (const char* needle : needles) {
      const bool expected = unicode_lower(text).find(needle) != std::string::npos;
      EXPECT_EQ(contains_lowered(text, needle), expected) << text << " / " << needle;
    }
  }
  // Long text, so that the eight-byte steps are used, with the match at every position.
  const std::string filler(40, '-');
  for (size_t at = 0; at <= filler.size(); ++at) {
    std::string text = filler;
    text.insert(at, "Rm");
    EXPECT_TRUE(contains_lowered(text, "rm")) << at;
    EXPECT_FALSE(contains_lowered(filler, "rm"));
  }
}

}  // namespace
}  // namespace pelsor
