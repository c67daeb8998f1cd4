#include "tools/k450campaign/runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/temp_dir.h"
#include "tests/thread_sleeps.h"

namespace campaign {
namespace {

// A campaign started with its standard input closed (a batch system's
// job, `k450campaign <&-`) gets descriptor 0 for the pidfd of its first
// run: a valid one, slept on until the run ends and then closed, as any
// other. Taken for none, the wait would poll the child, waking again and
// again, and leave the descriptor open.
TEST(Runner, APidfdOnDescriptorZeroIsWaitedOnAndClosed) {
  const tests::TempDir folder;
  const std::string dir = folder.path().string();
  // Long enough for a polling wait to wake a dozen times.
  RunSettings settings;
  settings.program = dir + "/run.sh";
  std::ofstream(settings.program) << "#!/bin/sh\nexec sleep 0.1\n";
  std::filesystem::permissions(settings.program, std::filesystem::perms::owner_all);
  const int input = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  ::close(0);
  const long before = tests::threadSleeps();
  const RunOutput run = runScenario(drawScenario(1), dir, settings);
  const long slept = tests::threadSleeps() - before;
  const bool leftOpen = ::fcntl(0, F_GETFD) != -1;
  if (input >= 0) {
    ::dup2(input, 0);
    ::close(input);
  }
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_FALSE(leftOpen) << "descriptor 0 still open after the run";
  // The spawn's own wait for the child's exec, and the pidfd's.
  EXPECT_LE(slept, 4);
}

}  // namespace
}  // namespace campaign
