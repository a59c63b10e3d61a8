/*
 * Runs the activity log's append and tail against real files in a temporary home. Append is given
 * a log kind and no path, so it depends on the home being set up first and on the data folder
 * existing. Tail is given a path, and its answers are compared with a simple reading of the whole
 * file, so that reading by blocks cannot change the result.
 */
#include "store/activity_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "support/temp_home.h"
#include "util/text.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempHome;
using test::write_text;

TEST(ActivityLogAppend, WritesOneTimeStampedLine) {
  TempHome home;
  fs::create_directories(home.data_dir());
  ActivityLog::append(ActivityFile::deskrun, "첫 줄");
  ActivityLog::append(ActivityFile::deskrun, "two\nlines");
  const std::string text = read_text(home.data_dir() / "deskrun.log");
  // The message is written as it is: a line feed inside it starts a new line without a time stamp.
  EXPECT_TRUE(std::regex_match(text, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d 첫 줄\n"
                                                "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d two\nlines\n")))
      << text;
}

TEST(ActivityLogAppend, NeverCreatesTheFolder) {
  TempHome home;
  // Without the folder the message is dropped, and the caller gets no error.
  ActivityLog::append(ActivityFile::tunnel, "lost");
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST(ActivityLogAppend, OnlyTunnelLogIsDeletedPastTheLimit) {
  struct Case {
    ActivityFile file;
    std::size_t size;
    bool kept;
  } cases[] = {
      {ActivityFile::tunnel, 1'000'000, true},
      {ActivityFile::tunnel, 1'000'001, false},
      {ActivityFile::hwpguard, 1'000'001, true},
      {ActivityFile::deskrun, 2'000'000, true},
  };
  for (const auto& c : cases) {
    TempHome home;
    const fs::path path = home.data_dir() / activity_file_name(c.file);
    // One byte is left for the line feed, so the file has exactly the size given.
    write_text(path, std::string(c.size - 1, 'x') + "\n");
    ActivityLog::append(c.file, "new");
    const std::string text = read_text(path);
    // The new line takes 24 bytes: 19 for the time stamp, a space, "new" and a line feed. A tunnel
    // log of 1,000,000 bytes grows to 1,000,024; with one byte more it is deleted first and holds
    // just 24.
    EXPECT_EQ(text.size(), (c.kept ? c.size : 0) + 24) << activity_file_name(c.file) << " " << c.size;
    EXPECT_TRUE(text.ends_with(" new\n"));
  }
}

// The result read the plain way: the whole file decoded, split, blank lines dropped.
std::vector<std::string> whole_file_tail(const std::string& bytes, std::size_t count) {
  std::vector<std::string> lines;
  const std::string text = utf8_lossy(bytes);
  // Decoding comes before splitting, and text must outlive the loop because the lines are views
  // into it.
  for (auto line : split_lines(text))
    if (has_non_space(line)) lines.emplace_back(line);
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

TEST(ActivityLogTail, MatchesTheWholeFileAcrossBlockBoundaries) {
  std::string many_short;
  // Every seventh line ends in \r\n and is followed by two blank ones, so skipped lines are spread
  // through the whole file.
  for (int i = 1; i <= 30000; ++i) many_short += "line " + std::to_string(i) + (i % 7 ? "\n" : "\r\n \t\n\n");
  // Longer than three blocks of 64 KiB, which are 196,608 bytes, so the start of the line is found
  // only after several reads.
  const std::string long_line(200'000, 'L');
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"short lines, blank ones between", many_short},
      {"one line longer than several blocks", "first\n" + long_line + "\nlast"},
      {"long line without any line feed", long_line + "\xE2\x82"},
      {"long run of blank lines", "top\n" + std::string(300'000, '\n') + "   \r\n"},
      // A three-byte character cut by the block edge 64 KiB before the end, and stray bytes.
      {"multi-byte text at a block edge",
       "a\n" + std::string(65536 - 4, 'y') + "한\xFF\n\xC0 \n" + std::string(10, 'z')},
      {"empty file", ""},
  };
  TempHome home;
  const fs::path path = home.path() / "some.log";
  for (const auto& c : cases) {
    write_text(path, c.bytes);
    // The last count exceeds the 30,000 filled lines of the largest case, so the reader has to
    // stop at the start of the file.
    for (std::size_t count : {1, 2, 8, 20, 100000}) {
      EXPECT_EQ(ActivityLog::tail(path, count), whole_file_tail(c.bytes, count)) << c.name << ", count " << count;
    }
  }
}

TEST(ActivityLogTail, LastLinesOldestFirst) {
  TempHome home;
  const fs::path path = home.path() / "hwpguard.log";
  std::string text;
  for (int i = 1; i <= 50; ++i) text += "  line " + std::to_string(i) + "\n \n";
  write_text(path, text);
  std::vector<std::string> expected;
  // Eight lines counted back from 50 start at 43. The blank lines between do not use up the count,
  // and leading spaces are kept.
  for (int i = 43; i <= 50; ++i) expected.push_back("  line " + std::to_string(i));
  EXPECT_EQ(ActivityLog::tail(path, 8), expected);
  EXPECT_THAT(ActivityLog::tail(home.path() / "missing.log", 8), ::testing::IsEmpty());
  write_text(path, "ok\n\xFF\xFE bad\n");
  // Each stray byte becomes its own replacement character, so two bad bytes give two.
  EXPECT_THAT(ActivityLog::tail(path, 8), ::testing::ElementsAre("ok", "\xEF\xBF\xBD\xEF\xBF\xBD bad"));
}

}  // namespace
}  // namespace pelsor
