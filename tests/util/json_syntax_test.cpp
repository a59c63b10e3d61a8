#include "util/json_syntax.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pelsor {
namespace {

TEST(JsonSyntax, AgreesWithTheJsonLibrary) {
  const char* const cases[] = {
      R"({"ts":"2026-11-17T18:27:04+09:00","exit_code":0,"denied":false,"text":"rm -rf \"x\" \\ \u00e9"})",
      R"( [1, -0, 0.5, -1.25e+10, 2E-3, true, false, null, {}, [], {"a":{"b":[{}]}}] )",
      R"("just a string")",
      "42",
      "\t{ \"a\" : 1 ,\r\n \"b\":[ ] }\n",
      R"("\ud83d\ude00")",
      // Not JSON:
      "",
      "   ",
      "{",
      "}",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "[1 2]",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "+1",
      "tru",
      "nul",
      "True",
      "[\"a\"]]",
      "{\"a\":1}{",
      "\"unterminated",
      "\"tab\there\"",
      "\"bad \\x escape\"",
      "\"\\u12g4\"",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\\ud83d\\u0041\"",
      "{\"ts\":\"2026-11-17T10:00:01Z\",\"text\":\"cut sh",
      "[1] x",
      "NaN",
      // Numbers: integers beyond 64 bits are read as doubles; a double that overflows is refused.
      "18446744073709551616",
      "[-9223372036854775809, 123456789012345678901234567890]",
      "{\"n\":1e400}",
      "-1e999",
      "[1e-400]",
      "[1.7976931348623157e308]",
  };
  for (const char* text : cases) EXPECT_EQ(is_json_text(text), nlohmann::json::accept(text)) << text;
}

TEST(JsonSyntax, ChecksOnlyTheTextInsideALongerBuffer) {
  // The check may read past the text when the buffer goes on; what follows must not count.
  const std::string buffer = std::string("[1]]") + std::string(100, ' ') + "{\"a\":1} [2";
  JsonTextCheck check;
  const auto at = [&](size_t start, size_t size) {
    return check(std::string_view(buffer).substr(start, size), buffer.size() - start - size);
  };
  EXPECT_TRUE(at(0, 3));                  // "[1]", followed by a stray "]"
  EXPECT_FALSE(at(0, 2));                 // "[1", completed only by the bytes after it
  EXPECT_FALSE(at(0, 4));                 // "[1]]"
  EXPECT_TRUE(at(104, 7));                // the object, near the end: checked through a copy
  EXPECT_FALSE(at(104, 9));               // with the start of the next value
  EXPECT_FALSE(check("\xEF\xBB\xBF{}"));  // a byte-order mark is no part of a line's JSON
}

TEST(JsonSyntax, DeepNestingNeitherCrashesNorPasses) {
  std::string deep(1'000'000, '[');
  EXPECT_FALSE(is_json_text(deep));
  deep += std::string(1'000'000, ']');
  EXPECT_TRUE(is_json_text(deep));
}

}  // namespace
}  // namespace pelsor
