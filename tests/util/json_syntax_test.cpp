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
  };
  for (const char* text : cases) EXPECT_EQ(is_json_text(text), nlohmann::json::accept(text)) << text;
}

TEST(JsonSyntax, DeepNestingNeitherCrashesNorPasses) {
  std::string deep(1'000'000, '[');
  EXPECT_FALSE(is_json_text(deep));
  deep += std::string(1'000'000, ']');
  EXPECT_TRUE(is_json_text(deep));
}

}  // namespace
}  // namespace pelsor
