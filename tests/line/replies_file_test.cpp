/*
 * Checks how the text of a replies file becomes a list of replies and how bad input is refused.
 * parseReplies is fed literal text, so splitting and escapes are tested without a disk.
 * loadReplies is given real paths, because its errors must name the file. Both report trouble by
 * throwing InstrumentOptionError.
 */
#include "line/replies_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "line/instrument_options.h"

namespace line {
namespace {

using Replies = std::vector<std::string>;

TEST(RepliesFile, LinesAndEscapesBecomeReplies) {
  struct Case {
    std::string text;
    Replies replies;
  };
  // LF ends a reply rather than separating two: "\n\n" gives two empty replies, empty text gives
  // none. The explicit lengths 9 and 4 keep embedded NULs, where a plain literal would stop.
  const Case cases[] = {
      {"1.234\n5.678\n", {"1.234", "5.678"}},
      {"last line without end", {"last line without end"}},
      {"dos\r\nends\r\n", {"dos", "ends"}},
      {"\n\n", {"", ""}},
      {"a\\rb\\nc\\0d\\\\e\n", {std::string("a\rb\nc\0d\\e", 9)}},
      {"\\x41\\x7e\\xFF\\x00\n", {std::string("A~\xFF\0", 4)}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseReplies(c.text), c.replies) << c.text;
}

TEST(RepliesFile, BadEscapeNamesItsLine) {
  for (const char* text : {"ok\n\\q\n", "ok\n\\x4\n", "ok\n\\xZZ\n", "ok\nends in \\"}) {
    try {
      parseReplies(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const InstrumentOptionError& error) {
      EXPECT_NE(std::string(error.what()).find("line 2"), std::string::npos) << error.what();
    }
  }
}

TEST(RepliesFile, UnreadableOrEmptyFileIsRefusedWithItsName) {
  const auto dir = std::filesystem::temp_directory_path() / "k450_replies_test";
  std::filesystem::create_directories(dir);
  const std::string empty = (dir / "empty.txt").string();
  std::ofstream(empty).close();
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {(dir / "missing.txt").string(), "No such file or directory"},
      {dir.string(), "Is a directory"},
      {empty, "holds no reply"},
  };
  for (const auto& c : cases) {
    try {
      loadReplies(c.path);
      ADD_FAILURE() << "accepted " << c.path;
    } catch (const InstrumentOptionError& error) {
      const std::string what = error.what();
      // rfind with position 0 matches only at the start, making this a prefix test.
      EXPECT_EQ(what.rfind("replies=" + c.path + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace line
