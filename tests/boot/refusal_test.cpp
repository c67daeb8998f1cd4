/*
 * Checks refusalText, which puts \"k450demo: \" before a reason, ends it with a newline and folds
 * it to kMessageColumns. A fold replaces one blank outside quotes with a newline and two blanks,
 * so a long word may overrun the limit.
 */
#include "boot/refusal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace boot {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) found.push_back(line);
  return found;
}

TEST(Refusal, AShortReasonIsOneLine) {
  EXPECT_EQ(refusalText("keys=x: No such file or directory"), "k450demo: keys=x: No such file or directory\n");
}

// Folded at blanks, every line within the columns, the later ones
// indented, and nothing lost: the words come back joined by one blank.
TEST(Refusal, ALongReasonFoldsAtBlanksWithinTheColumns) {
  const std::string why =
      "K450_MACHINE item \"com1=instrument:xx\": instrument option \"xx\": unknown option (accepted: baud=N, "
      "frame=8n1, turnaround=MS, replies=PATH, journal=PATH, silent, cts-off, lf-only, long, flood, garbage, "
      "drop=N, quit-after=N, busy=MS)";
  const std::string text = refusalText(why);
  const std::vector<std::string> folded = lines(text);
  // Three lines or more, so that a fold after an already indented line is covered too.
  ASSERT_GE(folded.size(), 3u) << text;
  std::string joined;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    EXPECT_LE(folded[i].size(), kMessageColumns) << folded[i];
    if (i == 0) {
      EXPECT_THAT(folded[i], ::testing::StartsWith("k450demo: K450_MACHINE"));
      joined = folded[i];
    } else {
      EXPECT_THAT(folded[i], ::testing::StartsWith("  "));
      // Exactly two blanks: the blank folded at must not be carried over.
      EXPECT_NE(folded[i][2], ' ');
      joined += " " + folded[i].substr(2);
    }
  }
  EXPECT_EQ(joined, "k450demo: " + why);
}

TEST(Refusal, NoFoldInsideQuotesNorInsideAWord) {
  // The quoted text is 63 characters and ends at column 78 after the 15 of \"k450demo: item \", so
  // the fold falls after it and not at the blank inside. The path is too long for any line and
  // stays whole.
  const std::string quoted = "\"" + std::string(30, 'a') + " " + std::string(30, 'b') + "\"";
  const std::string path = "/" + std::string(100, 'p');
  EXPECT_EQ(refusalText("item " + quoted + " is bad"), "k450demo: item " + quoted + "\n  is bad\n");
  EXPECT_EQ(refusalText("tty:" + path + ": gone"), "k450demo: tty:" + path + ":\n  gone\n");
}

}  // namespace
}  // namespace boot
