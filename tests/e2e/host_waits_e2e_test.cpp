// Waiting in host mode, on the real program in real time: a pause between
// polls is a sleep to its end, not a wake-up at each tick of the clock.
// Counted in the sleeps of the program's thread, never timed.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "program_run.h"

namespace {

using namespace std::chrono_literals;

// How often the program's own thread (the process's first) has slept.
long programSleeps(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

// Waits, at most 30 s, until `done`.
template <typename Done>
bool waitFor(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A pause of 2 s is 36 ticks: from the first reading logged to the second
// request heard, the program's thread sleeps through the pause and the few
// waits of sending the request, where a wait woken at every tick would
// sleep at least 36 times.
TEST(HostWaits, APauseSleepsThroughToItsEndNotAtEveryTick) {
  e2e::Sandbox box;
  const std::string journal = box.path("journal.txt").string();
  e2e::ProgramOptions options;
  options.machine = "mode=host com1=instrument:journal=" + journal;
  options.keys = "at 0.2 ENTER\n";
  options.args = {"2"};
  long slept = -1;
  bool seen = false;
  options.whileRunning = [&](pid_t pid) {
    const auto holds = [](const std::optional<std::string>& text, const std::string& what) {
      return text && text->find(what) != std::string::npos;
    };
    if (waitFor([&] { return holds(box.read("RDGLOG.TXT"), "\n"); })) {
      const long before = programSleeps(pid);
      seen = waitFor([&] { return holds(box.read("journal.txt"), " request 2 "); });
      slept = programSleeps(pid) - before;
    }
    ::kill(pid, SIGTERM);
  };
  const e2e::ProgramRun run = e2e::runProgram(box, options);
  ASSERT_TRUE(seen) << run.errors;
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.errors;
  EXPECT_LT(slept, 12);
}

}  // namespace
