/*
 * Checks Openthelog and Writethelogline through the globals they share: the test fills
 * DISPLAY_DATA, the call cuts the reply into DISPLAY_DATA2 and appends it with CR LF to fileout.
 * The first test opens the file itself; the failure tests make RDGLOG.TXT unusable and read the
 * message given to Errorhandler, which throws here.
 */
#include "app/log_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/globals.h"
#include "platform/dos_file.h"
#include "tests/temp_dir.h"

// The error screen ends the program; here it ends the call under test.
struct ErrorScreen {
  std::string message;
};
[[noreturn]] void Errorhandler(const char* messagestring) { throw ErrorScreen{messagestring}; }

namespace {

std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Each case puts a reply into DISPLAY_DATA as ComGets leaves it (at most 50
// bytes and a NUL) and checks the line that reaches the log.
TEST(LogFile, LineIsTheReplyUpToItsEndAndNeverOverrunsTheBuffer) {
  struct Case {
    const char* what;
    std::string reply;
    std::string line;
  };
  // Longest reply the buffer is given: 50 bytes with no line end must come out as 49, leaving room
  // for the NUL in the copy.
  const std::string fifty(50, '7');
  const Case cases[] = {
      {"six characters, CR LF", "123456\r\n", "123456"},
      {"shorter after longer", "12\r\n", "12"},
      {"empty reply", "\r\n", ""},
      {"LF alone ends the line", "4.5\n", "4.5"},
      {"first CR wins", "a\rb\r\n", "a"},
      {"a NUL ends the bytes read", std::string("ab\0cd\r\n", 7), "ab"},
      {"49 characters and CR", std::string(49, 'x') + "\r", std::string(49, 'x')},
      {"50 bytes without CR or LF", fifty, std::string(49, '7')},
      {"control bytes pass through", "\x01\x13\xFF\t\r\n", "\x01\x13\xFF\t"},
  };
  const tests::TempDir dir;
  const auto path = dir / "RDGLOG.TXT";
  std::string expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(DISPLAY_DATA, 0, sizeof DISPLAY_DATA);
    std::memcpy(DISPLAY_DATA, c.reply.data(), c.reply.size());
    // Filled with '#' so that a missing NUL shows: the comparison below would read on into the
    // filler.
    std::memset(DISPLAY_DATA2, '#', sizeof DISPLAY_DATA2);
    // Append mode keeps the earlier cases' lines, which is why expected grows from case to case.
    fileout = platform::fopen(path.c_str(), "a");
    ASSERT_NE(fileout, nullptr);
    Writethelogline();
    // Flushed as written: the bytes are in the file before it is closed.
    expected += c.line + "\r\n";
    EXPECT_EQ(fileBytes(path), expected);
    EXPECT_EQ(std::string(DISPLAY_DATA2), c.line);
    platform::fclose(fileout);
    fileout = nullptr;
  }
}

class LogFileFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    if (fileout != nullptr) platform::fclose(fileout);
    fileout = nullptr;
    // Leave the directory before dir_ is destroyed, which happens after TearDown.
    std::filesystem::current_path(previous_);
  }
  std::string errorOf(void (*call)()) {
    try {
      call();
    } catch (const ErrorScreen& screen) {
      return screen.message;
    }
    // Differs from every expected message, so a call that returns normally fails the comparison.
    return "no error screen";
  }

  const tests::TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(LogFileFailure, LogThatCannotBeOpenedEndsTheTestNamingFileAndReason) {
  // A directory of that name makes the open itself fail, whatever the user's permissions.
  std::filesystem::create_directory("RDGLOG.TXT");
  EXPECT_EQ(errorOf(&Openthelog), "ERROR: opening RDGLOG.TXT: Is a directory");
  EXPECT_EQ(fileout, nullptr);
}

TEST_F(LogFileFailure, LineThatCannotBeWrittenEndsTheTestInsteadOfCountingOn) {
  // /dev/full opens normally and refuses each write with ENOSPC, so the failure comes from
  // Writethelogline and not from Openthelog.
  std::filesystem::create_symlink("/dev/full", "RDGLOG.TXT");
  Openthelog();
  ASSERT_NE(fileout, nullptr);
  std::strcpy(DISPLAY_DATA, "+1.2345\r\n");
  const std::string error = errorOf(&Writethelogline);
  EXPECT_EQ(error, "ERROR: writing RDGLOG.TXT: No space left on device");
  EXPECT_LE(error.size(), 79u);
}

}  // namespace
