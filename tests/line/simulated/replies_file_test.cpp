/*
 * Checks how the text of a replies file becomes a list of reply strings, one a line, with
 * backslash escapes decoded. parseReplies is given text directly, while loadReplies is given
 * paths, some in a temporary folder. Both refuse bad input by throwing InstrumentOptionError, so
 * the failing cases count a normal return as a failure.
 */
#include "line/simulated/replies_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "line/simulated/instrument_options.h"
#include "tests/temp_dir.h"

namespace line {
namespace {

using Replies = std::vector<std::string>;

TEST(RepliesFile, LinesAndEscapesBecomeReplies) {
  struct Case {
    std::string text;
    Replies replies;
  };
  // Expected strings that hold a zero byte are built with an explicit length, since the plain
  // constructor would stop at the zero.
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
  const tests::TempDir dir;
  const std::string empty = dir.file("empty.txt");
  std::ofstream(empty).close();
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir.file("missing.txt"), "No such file or directory"},
      {dir.path().string(), "Is a directory"},
      {empty, "holds no reply"},
      {"/dev/zero", "line 1 is longer than the 16 MiB a line may hold"},
  };
  for (const auto& c : cases) {
    try {
      loadReplies(c.path);
      ADD_FAILURE() << "accepted " << c.path;
    } catch (const InstrumentOptionError& error) {
      const std::string what = error.what();
      // rfind with position 0 can match at the start alone, so this checks a prefix.
      EXPECT_EQ(what.rfind("replies=" + c.path + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
}

TEST(RepliesFile, AFourMegabyteLineIsOneReply) {
  const tests::TempDir dir;
  const auto path = dir / "wide.txt";
  std::string line;
  while (line.size() < (std::size_t{4} << 20)) line += "1.5\\x20V\\r";
  std::ofstream(path, std::ios::binary) << line << "\nnext\n";
  const Replies replies = loadReplies(path.string());
  ASSERT_EQ(replies.size(), 2u);
  // Ten characters of text decode to six, and the line is built of whole units, so the division is
  // exact.
  EXPECT_EQ(replies[0].size(), line.size() / 10 * 6);
  EXPECT_EQ(replies[0].substr(0, 12), "1.5 V\r1.5 V\r");
  EXPECT_EQ(replies[1], "next");
}

}  // namespace
}  // namespace line
