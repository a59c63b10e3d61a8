/*
 * Checks base64_encode and utf16le_bytes against fixed byte strings, including empty input.
 */
#include <gtest/gtest.h>

#include "util/text.h"

namespace pelsor {
namespace {

TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), "+/+/"},
  };
  for (const Case& c : cases) EXPECT_EQ(base64_encode(c.in), c.out) << c.in;
}

TEST(Utf16le, LittleEndianUnitsWithoutByteOrderMark) {
  // The explicit length keeps the zero high byte, where a plain literal would end.
  EXPECT_EQ(utf16le_bytes("a"), std::string("a\0", 2));
  // U+D55C has no zero byte, so a plain literal is enough here.
  EXPECT_EQ(utf16le_bytes("한"), "\x5C\xD5");
  EXPECT_EQ(utf16le_bytes("\xF0\x9F\x98\x80"), std::string("\x3D\xD8\x00\xDE", 4));  // U+1F600 as a surrogate pair
  EXPECT_EQ(utf16le_bytes(""), "");
}

}  // namespace
}  // namespace pelsor
