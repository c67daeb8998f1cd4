#include "runtime/line_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/temp_dir.h"

namespace runtime {
namespace {

std::string slurp(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string numbered(int i) { return "line " + std::to_string(i) + " of the trace\n"; }

TEST(LineWriter, BuffersUntilFlushedThenHoldsEveryLineInOrder) {
  const tests::TempDir folder;
  const std::string path = folder.file("buffered.txt");
  std::string expected;
  {
    LineWriter writer(path, LineWriter::Flush::WhenFull);
    for (int i = 0; i < 10; ++i) {
      writer.write(numbered(i));
      expected += numbered(i);
    }
    EXPECT_EQ(slurp(path), "");
    writer.flush();
    EXPECT_EQ(slurp(path), expected);
    writer.write(numbered(10));
    expected += numbered(10);
  }
  EXPECT_EQ(slurp(path), expected);
}

TEST(LineWriter, PerLineWritesEachLineAtOnce) {
  const tests::TempDir folder;
  const std::string path = folder.file("per_line.txt");
  LineWriter writer(path, LineWriter::Flush::PerLine);
  writer.write("first\n");
  EXPECT_EQ(slurp(path), "first\n");
  writer.write("second\n");
  EXPECT_EQ(slurp(path), "first\nsecond\n");
}

TEST(LineWriter, AFullBufferGoesOutOnWholeLines) {
  const tests::TempDir folder;
  const std::string path = folder.file("full.txt");
  LineWriter writer(path, LineWriter::Flush::WhenFull);
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    writer.write(numbered(i));
    expected += numbered(i);
    if (i % 997 != 0) continue;
    const std::string seen = slurp(path);
    if (!seen.empty()) {
      ASSERT_EQ(seen.back(), '\n') << "after line " << i;
      ASSERT_EQ(seen, expected.substr(0, seen.size()));
    }
  }
  EXPECT_GT(slurp(path).size(), 0u);
  writer.flush();
  EXPECT_EQ(slurp(path), expected);
}

TEST(LineWriter, LongerThanTheBufferStillWhole) {
  const tests::TempDir folder;
  const std::string path = folder.file("long.txt");
  const std::string huge = std::string(200 * 1024, 'x') + "\n";
  {
    LineWriter writer(path, LineWriter::Flush::WhenFull);
    writer.write("before\n");
    writer.write(huge);
    writer.write("after\n");
  }
  EXPECT_EQ(slurp(path), "before\n" + huge + "after\n");
}

// A run stopped inside the machine ends without destroying its writers.
TEST(LineWriter, FlushAllPutsEveryOpenWritersLinesOut) {
  const tests::TempDir folder;
  const std::string first = folder.file("all_1.txt");
  const std::string second = folder.file("all_2.txt");
  LineWriter a(first, LineWriter::Flush::WhenFull);
  LineWriter b(second, LineWriter::Flush::WhenFull);
  a.write("trace line\n");
  b.write("journal line\n");
  LineWriter::flushAll();
  EXPECT_EQ(slurp(first), "trace line\n");
  EXPECT_EQ(slurp(second), "journal line\n");
}

TEST(LineWriter, AppendKeepsWhatTheFileHeld) {
  const tests::TempDir folder;
  const std::string path = folder.file("append.txt");
  { std::ofstream(path, std::ios::binary) << "older\n"; }
  {
    LineWriter writer(path, LineWriter::Flush::WhenFull, LineWriter::Open::Append);
    writer.write("newer\n");
  }
  EXPECT_EQ(slurp(path), "older\nnewer\n");
}

// Writers come and go while one stays open (a campaign's runs, a test's
// machines): one that has gone is no longer reached by the flushes at exit
// and from a signal, and the place it took is there for the next.
TEST(LineWriter, AWriterGoneWhileAnotherStaysIsLeftAndMakesRoom) {
  const tests::TempDir folder;
  {
    LineWriter kept(folder.file("kept.txt"), LineWriter::Flush::WhenFull);
    // More than the writers that can be open at once, each in a place of
    // its own: a writer made later at a gone one's address would be
    // reached through what the gone one left.
    std::array<std::optional<LineWriter>, 64> gone;
    for (std::size_t i = 0; i < gone.size(); ++i) {
      gone[i].emplace(folder.file("gone.txt"), LineWriter::Flush::WhenFull);
      gone[i]->write(numbered(static_cast<int>(i)));
      gone[i].reset();
    }
    const std::string last = folder.file("last.txt");
    LineWriter writer(last, LineWriter::Flush::WhenFull);
    writer.write("at exit\n");
    LineWriter::flushAll();
    EXPECT_EQ(slurp(last), "at exit\n");
    writer.write("from a signal\n");
    LineWriter::flushAllFromSignal();
    EXPECT_EQ(slurp(last), "at exit\nfrom a signal\n");
    EXPECT_EQ(slurp(folder.file("gone.txt")), numbered(63));
  }
}

// The trace's writer goes on past a failed write; one whose lines matter
// asks error().
TEST(LineWriter, AFailedWriteIsKeptAsTheFirstError) {
  // /dev/full can be opened but fails each write with ENOSPC. The error therefore appears at the
  // flush, while write() only fills the buffer and leaves error() at 0.
  LineWriter writer("/dev/full", LineWriter::Flush::WhenFull, LineWriter::Open::Append);
  writer.write("lost\n");
  EXPECT_EQ(writer.error(), 0);
  writer.flush();
  EXPECT_EQ(writer.error(), ENOSPC);
  writer.write("lost too\n");
  writer.flush();
  EXPECT_EQ(writer.error(), ENOSPC);
}

TEST(LineWriter, UnwritablePathIsRefusedWithTheReason) {
  try {
    LineWriter writer("/nonexistent-dir/trace.txt", LineWriter::Flush::WhenFull);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "No such file or directory");
  }
}

// A child writes lines and is killed; what is on disk ends on a whole line,
// and a signal whose handler flushes leaves every line.
struct KillCase {
  // The name becomes part of both the file's path and the test's name, so it must be made of
  // characters that googletest accepts there.
  const char* name;
  int signal;
  bool flushInHandler;
};

class LineWriterKilled : public ::testing::TestWithParam<KillCase> {};

void flushingHandler(int signal) {
  // The lines go out first. The default action is then restored and the signal raised again,
  // because a SIGSEGV sent by kill() would not recur by itself, and the parent expects a child
  // ended by a signal.
  LineWriter::flushAllFromSignal();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

TEST_P(LineWriterKilled, LeavesWholeLines) {
  const KillCase& c = GetParam();
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer runs a handler when the thread next passes through its
  // runtime; on two loaded cores a child parked in pause() was left there
  // with the signal taken and its handler never run (twice in two runs),
  // and the test waited for it until ctest's time-out.
  if (c.flushInHandler) GTEST_SKIP() << "a signal's handler under ThreadSanitizer";
#endif
  const tests::TempDir folder;
  const std::string path = folder.file("killed.txt");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (c.flushInHandler) ::signal(c.signal, &flushingHandler);
    LineWriter writer(path, LineWriter::Flush::WhenFull);
    for (int i = 0; i < 5000; ++i) writer.write(numbered(i));
    const char one = 1;
    (void)!::write(ready[1], &one, 1);
    for (;;) ::pause();
  }
  char one = 0;
  ASSERT_EQ(::read(ready[0], &one, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(::kill(child, c.signal), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += numbered(i);
  const std::string seen = slurp(path);
  ASSERT_FALSE(seen.empty());  // more than a buffer-full was written
  EXPECT_EQ(seen.back(), '\n');
  EXPECT_EQ(seen, expected.substr(0, seen.size()));
  if (c.flushInHandler) {
    EXPECT_EQ(seen, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, LineWriterKilled,
                         ::testing::Values(KillCase{"kill", SIGKILL, false},
                                           KillCase{"term", SIGTERM, true},
                                           KillCase{"segv", SIGSEGV, true}),
                         [](const ::testing::TestParamInfo<KillCase>& kase) { return std::string(kase.param.name); });

}  // namespace
}  // namespace runtime
