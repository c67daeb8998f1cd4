/*
 * Checks the bytes that platform::fopen, fprintf, fflush and fclose leave on disk, along with
 * their results and errno. Line feeds become CR LF on the way to the file. Without a simulated
 * machine a flush puts the text there at once; while a SimMachine exists, flushes after the first
 * may leave lines in a buffer until the close. So the simulation tests compare the file before and
 * after closing it.
 */
#include "platform/dos_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/machine/machine_fixture.h"
#include "tests/temp_dir.h"

namespace {

// Opened as binary so that the carriage returns are compared as they stand in the file.
std::string readAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class DosFile : public ::testing::Test {
 protected:
  // Must stay ahead of path_, whose initializer calls it.
  tests::TempDir dir_;
  std::string path_ = dir_.file("RDGLOG.TXT");
};

TEST_F(DosFile, EachLineFeedReachesTheFileAsCrLfAndAppendKeepsOlderLines) {
  for (const char* reading : {"+1.234", "-0.5"}) {
    platform::TextFile* file = platform::fopen(path_.c_str(), "a");
    ASSERT_NE(file, nullptr);
    // The result counts characters before the line feed is expanded: "+1.234\n" gives 7, though 8
    // bytes reach the file.
    EXPECT_EQ(platform::fprintf(file, "%s\n", reading), static_cast<int>(std::string(reading).size() + 1));
    EXPECT_EQ(platform::fclose(file), 0);
  }
  EXPECT_EQ(readAll(path_), "+1.234\r\n-0.5\r\n");
}

TEST_F(DosFile, CarriageReturnsAlreadyThereAreKept) {
  platform::TextFile* file = platform::fopen(path_.c_str(), "wt");
  ASSERT_NE(file, nullptr);
  platform::fprintf(file, "a\rb\n\n");
  EXPECT_EQ(platform::fflush(file), 0);
  // A lone CR is left alone and gets no LF, while two line feeds in a row get a CR each.
  EXPECT_EQ(readAll(path_), "a\rb\r\n\r\n");
  platform::fclose(file);
}

TEST_F(DosFile, ATextLongerThanAnyLogLineIsWrittenWhole) {
  const std::string head(300, 'x');
  platform::TextFile* file = platform::fopen(path_.c_str(), "w");
  ASSERT_NE(file, nullptr);
  // 300 characters, one line feed and 4 more make 305.
  EXPECT_EQ(platform::fprintf(file, "%s\n%s", head.c_str(), "tail"), 305);
  EXPECT_EQ(platform::fclose(file), 0);
  EXPECT_EQ(readAll(path_), head + "\r\ntail");
}

// The everyday conversions are formatted without the C library; whatever
// asks for more (a precision, a width, a null string) still is, from the
// same arguments.
TEST_F(DosFile, EveryFormatGivesWhatPrintfGives) {
  platform::TextFile* file = platform::fopen(path_.c_str(), "w");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(platform::fprintf(file, "%s %d %u%%\n", "+1.234", -7, 12u), 14);
  // The value is rounded to -13.9397, 8 characters; with fields of 5 and 3, three bars and the
  // line feed that makes 20.
  EXPECT_EQ(platform::fprintf(file, "%+.4f|%5s|%-3d|\n", -13.93966, "ab", 4), 20);
  EXPECT_EQ(platform::fclose(file), 0);
  EXPECT_EQ(readAll(path_), "+1.234 -7 12%\r\n-13.9397|   ab|4  |\r\n");
}

// A simulation writes a buffer at a time: after the first flush, lines
// reach the file at the close (or when the buffer fills), whole.
TEST_F(DosFile, InASimulationLinesAfterTheFirstFlushArriveAtTheClose) {
  { std::ofstream(path_, std::ios::binary) << "older\r\n"; }
  // Has to exist before the file is opened for the test to see the simulation's buffering.
  machine::testing::SimMachine machine;
  platform::TextFile* file = platform::fopen(path_.c_str(), "a");
  ASSERT_NE(file, nullptr);
  platform::fprintf(file, "%s\n", "+1.234");
  EXPECT_EQ(platform::fflush(file), 0);
  EXPECT_EQ(readAll(path_), "older\r\n+1.234\r\n");
  platform::fprintf(file, "%s\n", "-0.5");
  EXPECT_EQ(platform::fflush(file), 0);
  platform::fprintf(file, "%s", "part");
  EXPECT_EQ(platform::fflush(file), 0);
  // The two later flushes returned 0 although their text is not in the file yet, so a successful
  // flush is no proof here that it has arrived.
  EXPECT_EQ(readAll(path_), "older\r\n+1.234\r\n");
  EXPECT_EQ(platform::fclose(file), 0);
  // The unfinished "part" is written at the close as it is, with no line end added.
  EXPECT_EQ(readAll(path_), "older\r\n+1.234\r\n-0.5\r\npart");
}

// Whatever the pieces the program writes a line in, the file gets the
// same bytes, each line whole.
TEST_F(DosFile, InASimulationLinesWrittenInAnyPiecesArriveAsWritten) {
  struct Case {
    std::vector<const char*> pieces;
    const char* wanted;
  };
  const Case cases[] = {
      {{"+1.234\n", "-0.5\n"}, "+1.234\r\n-0.5\r\n"},
      {{"+1.", "234\n", "-0.5\n"}, "+1.234\r\n-0.5\r\n"},
      {{"par", "t one\nline two\nhal", "f\n"}, "part one\r\nline two\r\nhalf\r\n"},
      {{"\n\n", "a\rb\n", "tail"}, "\r\n\r\na\rb\r\ntail"},
  };
  machine::testing::SimMachine machine;
  for (const Case& each : cases) {
    // Mode "w" empties the file, so a case does not see the bytes of the one before.
    platform::TextFile* file = platform::fopen(path_.c_str(), "w");
    ASSERT_NE(file, nullptr);
    for (const char* piece : each.pieces) {
      EXPECT_EQ(platform::fprintf(file, "%s", piece), static_cast<int>(std::string(piece).size()));
    }
    // The close comes before the read, since text may still be in the buffer until then.
    EXPECT_EQ(platform::fclose(file), 0);
    EXPECT_EQ(readAll(path_), each.wanted);
  }
}

TEST_F(DosFile, InASimulationADeviceThatTakesNothingFailsAtTheFirstFlush) {
  // On Linux, /dev/full can be opened but refuses writes with ENOSPC, as a full disk would.
  ASSERT_EQ(::symlink("/dev/full", path_.c_str()), 0);
  machine::testing::SimMachine machine;
  platform::TextFile* file = platform::fopen(path_.c_str(), "a");
  ASSERT_NE(file, nullptr);
  // The print still reports its 7 characters, because the text has only been buffered; the failure
  // comes out at the flush.
  EXPECT_EQ(platform::fprintf(file, "%s\n", "+1.234"), 7);
  // Cleared so that the ENOSPC found below can only come from the flush.
  errno = 0;
  EXPECT_EQ(platform::fflush(file), EOF);
  EXPECT_EQ(errno, ENOSPC);
  // The close reports the failure too, so a program that checks nothing but fclose still learns of
  // it.
  EXPECT_EQ(platform::fclose(file), EOF);
  errno = 0;
  EXPECT_EQ(platform::fopen(dir_.file("missing/RDGLOG.TXT").c_str(), "a"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(DosFile, FailureToOpenGivesNullAndErrno) {
  errno = 0;
  // Append mode creates a missing file but not a missing folder, so this open must fail.
  EXPECT_EQ(platform::fopen(dir_.file("missing/RDGLOG.TXT").c_str(), "a"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
