// The real program's wave, read back: in a flood RTS falls when the
// driver's receive queue reaches its threshold, and the handler never runs
// inside itself, once for each interrupt the trace delivers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/e2e/program_run.h"
#include "tests/machine/vcd_reader.h"

namespace {

using machine::testing::Vcd;

// The poller's ComHandshake threshold, and the 16550A's FIFO depth.
constexpr int kThreshold = 3000;
constexpr int kFifoDepth = 16;

struct TraceEvent {
  std::int64_t nanos;
  std::string kind;
};

std::vector<TraceEvent> traceEvents(const std::string& trace, const std::string& kind, const std::string& com) {
  std::vector<TraceEvent> events;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    double seconds = 0;
    std::string what, where;
    fields >> seconds >> what >> where;
    if (what == kind && (com.empty() || where == com)) {
      events.push_back({static_cast<std::int64_t>(seconds * 1e9 + 0.5), what});
    }
  }
  return events;
}

class WaveRun : public ::testing::Test {
 protected:
  void run(const std::string& instrument, const std::string& keys) {
    e2e::ProgramOptions options;
    options.machine = "com1=instrument:" + instrument + " wave=" + sandbox_.path("wave.vcd").string();
    options.keys = keys;
    options.trace = true;
    run_ = e2e::runProgram(sandbox_, options);
    ASSERT_EQ(run_.status, 0) << run_.errors;
  }
  Vcd wave() const { return Vcd(sandbox_.path("wave.vcd").string()); }

  e2e::Sandbox sandbox_;
  e2e::ProgramRun run_;
};

TEST_F(WaveRun, FloodDropsRtsWhenTheReceiveQueueReachesItsThreshold) {
  run("flood", "at 0.1 ENTER\non 24 \"PRESS ANY KEY\" x\n");
  const Vcd vcd = wave();
  const std::vector<std::int64_t> falls = vcd.edges("com1.rts", false);
  ASSERT_FALSE(falls.empty()) << "RTS never fell";
  const std::int64_t fall = falls.front();
  // The queue holds what has been received less what the FIFO still holds:
  // the program, waiting for a line feed, reads nothing meanwhile.
  std::size_t received = 0;
  for (const TraceEvent& event : traceEvents(run_.trace, "rx", "com1")) received += event.nanos <= fall ? 1 : 0;
  const int queued = static_cast<int>(received) - static_cast<int>(vcd.number("com1.rx_fifo", fall));
  EXPECT_GE(queued, kThreshold);
  EXPECT_LT(queued, kThreshold + kFifoDepth);
  EXPECT_EQ(vcd.at("cpu.in_handler", fall), "1") << "RTS falls in the handler that fills the queue";
}

TEST_F(WaveRun, HandlerNeverRunsInsideItselfAndRunsOncePerInterrupt) {
  run("turnaround=5", "at 0.1 ENTER\nat 1.5 ESC\n");
  const Vcd vcd = wave();
  // Entry and exit each write in_handler and the vector together, even at
  // one instant (a handler that returns to the next request's).
  const auto& changes = vcd.changes("cpu.in_handler");
  const auto& vectors = vcd.changes("cpu.handler");
  ASSERT_EQ(changes.size(), vectors.size());
  std::size_t entries = 0;
  std::string expected = "0";  // at power-on
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const auto& change = changes[i];
    EXPECT_EQ(change.value, expected) << "in_handler at " << change.time << " ns";
    EXPECT_EQ(vectors[i].time, change.time);
    if (change.value == "1") {
      ++entries;
      EXPECT_EQ(vectors[i].value, "1100") << "vector 0x0c, COM1's IRQ 4";
      EXPECT_EQ(vcd.at("cpu.if", change.time), "0") << "the flag is clear in a handler";
    } else {
      EXPECT_EQ(vectors[i].value, "z");
    }
    expected = change.value == "1" ? "0" : "1";
  }
  EXPECT_GT(entries, 100u);
  EXPECT_EQ(entries, traceEvents(run_.trace, "int", "").size());
}

}  // namespace
