/*
 * Reads files through readCappedFile under a file cap and a line cap, and compares either the
 * returned text or the message of the InputFileError it throws. Cases sit at a cap and one byte
 * past it, some with lines that span several reads. The last two tests need no file: they check
 * how quotedPrefix and shownName shorten long text.
 */
#include "runtime/bounded_input.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/temp_dir.h"

namespace runtime {
namespace {

class ReadCappedFile : public ::testing::Test {
 protected:
  std::string write(const std::string& text) {
    const std::string path = dir_.file("input.txt");
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned. Each call overwrites the last input.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  tests::TempDir dir_;
};

TEST_F(ReadCappedFile, TakesUpToEachCapAndRefusesOneBytePast) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t fileCap, lineCap;
    const char* refusal;  // nullptr: read whole
  };
  const std::string block(65536, 'x');  // one read's worth
  const Case cases[] = {
      {"within both", "a\nbb\nc", 6, 2, nullptr},
      {"one byte past the file", "a\nbb\ncd", 6, 2, "larger than the 6 bytes a file may hold"},
      {"a middle line past its cap", "a\nbbb\nc\n", 100, 2, "line 2 is longer than the 2 bytes a line may hold"},
      {"a last line with no LF past its cap", "a\nb\nccc", 100, 2, "line 3 is longer than the 2 bytes"},
      {"empty lines", "\n\n\n", 100, 0, nullptr},
      {"a line over two reads, at its cap", block + "yz\n", 1 << 20, 65538, nullptr},
      {"a line over two reads, past its cap", "\n" + block + "yz\n", 1 << 20, 65537, "line 2 is longer"},
      {"a file over three reads, at its cap", block + "\n" + block + "\n" + block, 3 * 65536 + 2, 65536, nullptr},
      {"a file over three reads, past its cap", block + "\n" + block + "\n" + block + "\n", 3 * 65536 + 2, 65536,
       "larger than"},
      {"a cap in MiB", std::string((1 << 20) + 1, '\n'), 1 << 20, 0, "larger than the 1 MiB a file may hold"},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.text);
    try {
      EXPECT_EQ(readCappedFile("keys", path, c.fileCap, c.lineCap), c.text) << c.name;
      // Reached only when nothing was thrown, so a case that expects a refusal fails here.
      EXPECT_EQ(c.refusal, nullptr) << c.name << ": read whole";
    } catch (const InputFileError& error) {
      const std::string what = error.what();
      // Must stop the test on a null refusal, because find below cannot take a null pointer.
      ASSERT_NE(c.refusal, nullptr) << c.name << ": " << what;
      EXPECT_EQ(what.rfind("keys=" + path + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.refusal), std::string::npos) << c.name << ": " << what;
    }
  }
}

// An endless file is refused once it passes the line cap, having held no
// more than that.
TEST_F(ReadCappedFile, AnEndlessFileStopsAtTheLineCap) {
  try {
    readCappedFile("replies", "/dev/zero");
    ADD_FAILURE() << "read /dev/zero whole";
  } catch (const InputFileError& error) {
    EXPECT_STREQ(error.what(), "replies=/dev/zero: line 1 is longer than the 16 MiB a line may hold");
  }
}

TEST_F(ReadCappedFile, AMissingFileIsRefusedWithItsReason) {
  try {
    readCappedFile("keys", "/nonexistent/keys.txt");
    ADD_FAILURE();
  } catch (const InputFileError& error) {
    EXPECT_STREQ(error.what(), "keys=/nonexistent/keys.txt: No such file or directory");
  }
}

TEST(QuotedPrefix, QuotesAShortTokenWholeAndALongOneByItsStartAndLength) {
  struct Case {
    std::string token;
    std::string quoted;
  };
  // The limit is 32 bytes: 33 gives the first 32, an ellipsis and the full length, which stays in
  // bytes even at 4 MiB.
  const Case cases[] = {
      {"", "\"\""},
      {"ENTRE", "\"ENTRE\""},
      {std::string(32, 'k'), "\"" + std::string(32, 'k') + "\""},
      {std::string(33, 'k'), "\"" + std::string(32, 'k') + "...\" (33 bytes)"},
      {std::string(4 << 20, 'k'), "\"" + std::string(32, 'k') + "...\" (4194304 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(quotedPrefix(c.token), c.quoted) << c.token.size();
}

TEST(ShownName, ShowsAPathWholeUpTo256BytesAndALongerOneByItsStartAndLength) {
  struct Case {
    std::string name;
    std::string shown;
  };
  // 5 + 27 = 32 bytes, the part kept of a long name. 5 + 251 = 256 is still shown whole, 5 + 252 =
  // 257 is not.
  const std::string start = "/dev/" + std::string(27, 'p');
  const Case cases[] = {
      {"", ""},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"/dev/" + std::string(251, 'p'), "/dev/" + std::string(251, 'p')},
      {"/dev/" + std::string(252, 'p'), start + "... (257 bytes)"},
      {"/dev/" + std::string(131067, 'p'), start + "... (131072 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(shownName(c.name), c.shown) << c.name.size();
}

}  // namespace
}  // namespace runtime
