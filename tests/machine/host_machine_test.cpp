// The machine in host mode: real time, a machine thread and an interrupt
// thread. Nothing here asserts how fast the host is; times are checked
// only from below (a busy host can only make things later) and every wait
// has a generous deadline.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boot/cabling.h"
#include "line/simulated/loopback_plug.h"
#include "machine/machine.h"
#include "machine/machine_impl.h"
#include "platform/ports.h"
#include "runtime/host_kernel.h"
#include "tests/temp_dir.h"

namespace machine {

using boot::Description;
using boot::LineSpec;
using runtime::activity;

namespace {

using platform::inportb;
using platform::outportb;

constexpr auto kDeadline = std::chrono::seconds(60);

Description hostMachine() {
  Description d;
  d.mode = Mode::Host;
  d.com[0].line.kind = LineSpec::Kind::None;
  return d;
}

void program(std::uint16_t base, std::uint16_t divisor) {
  outportb(base + 3, 0x80);
  outportb(base + 0, static_cast<std::uint8_t>(divisor & 0xFF));
  outportb(base + 1, static_cast<std::uint8_t>(divisor >> 8));
  outportb(base + 3, 0x03);
}

// Polls until `done` or the deadline; false on the deadline.
template <typename Done>
bool waitFor(Done done) {
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(HostMachine, LoopbackBytesTakeAtLeastTheirCharacterTimes) {
  for (std::uint16_t divisor : {96, 6, 1}) {
    boot::DescribedMachine m(hostMachine());
    m.cable(1, std::make_shared<line::LoopbackPlug>());
    program(0x3F8, divisor);
    outportb(0x3FA, 0x07);
    const Nanos characterTime = static_cast<Nanos>(10e9 * divisor / 115200.0);
    const int count = 4;
    const Nanos start = m.kernel().now();
    for (int i = 0; i < count; ++i) outportb(0x3F8, static_cast<std::uint8_t>('0' + i));
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(waitFor([&] {
      if ((inportb(0x3FD) & 0x01) != 0) got.push_back(inportb(0x3F8));
      return got.size() == count;
    }));
    const Nanos elapsed = m.kernel().now() - start;
    EXPECT_GE(elapsed, count * characterTime - 1) << divisor;
    EXPECT_EQ(got, (std::vector<std::uint8_t>{'0', '1', '2', '3'}));
  }
}

std::atomic<int> handled{0};
std::vector<std::uint8_t> inbox;  // guarded by the CPU lock

void receive() {
  handled.fetch_add(1);
  for (int guard = 0; guard < 64; ++guard) {
    const std::uint8_t iir = inportb(0x3FA);
    if ((iir & 0x01) != 0) break;
    if ((iir & 0x07) == 0x04) {
      while ((inportb(0x3FD) & 0x01) != 0) inbox.push_back(inportb(0x3F8));
    }
  }
  platform::disable();  // no-ops inside a handler
  platform::enable();
  outportb(0x20, 0x64);
}

void spare() {}

// COM1 behind a loopback plug, its received-data interrupt taken by
// `receive` on IRQ 4.
void armLoopbackReceiver(Machine& m) {
  m.cable(1, std::make_shared<line::LoopbackPlug>());
  handled = 0;
  inbox.clear();
  program(0x3F8, 1);
  platform::setvect(0x0C, &receive);
  outportb(0x3F9, 0x01);
  outportb(0x3FC, 0x0B);
  outportb(0x21, 0xAC);
}

TEST(HostMachine, InterruptsUnderLoadFromSeveralThreads) {
  boot::DescribedMachine m(hostMachine());
  armLoopbackReceiver(m);

  std::atomic<bool> stop{false};
  std::vector<std::thread> others;
  for (int t = 0; t < 3; ++t) {
    others.emplace_back([&stop, t] {
      const std::uint16_t scratch = 0x2FF;
      while (!stop.load()) {
        platform::disable();
        platform::disable();
        outportb(scratch, static_cast<std::uint8_t>(t));
        inportb(scratch);
        platform::setvect(0x70 + t, &spare);
        platform::enable();
        platform::enable();
        (void)platform::getvect(0x0C);
        inportb(0x3FD);
      }
    });
  }
  auto received = [] {
    platform::disable();
    const std::size_t n = inbox.size();
    platform::enable();
    return n;
  };
  // Each byte waits for the one before it to be taken, so that no byte is
  // lost to an overrun however late the host runs the handler.
  constexpr std::size_t kBytes = 2000;
  for (std::size_t i = 0; i < kBytes; ++i) {
    ASSERT_TRUE(waitFor([&] { return received() == i; })) << i;
    outportb(0x3F8, static_cast<std::uint8_t>(i));
  }
  EXPECT_TRUE(waitFor([&] { return received() == kBytes; }));
  stop = true;
  for (auto& thread : others) thread.join();
  platform::disable();
  for (std::size_t i = 0; i < inbox.size(); ++i) {
    ASSERT_EQ(inbox[i], static_cast<std::uint8_t>(i));
  }
  platform::enable();
  EXPECT_GT(handled.load(), 0);
}

TEST(HostMachine, SetvectWaitsForARunningHandler) {
  boot::DescribedMachine m(hostMachine());
  armLoopbackReceiver(m);
  outportb(0x3F8, 'x');
  ASSERT_TRUE(waitFor([] { return handled.load() > 0; }));
  platform::setvect(0x0C, &spare);
  // Once setvect has returned, the old handler is not running: its
  // results are complete and visible.
  platform::disable();
  EXPECT_EQ(inbox, (std::vector<std::uint8_t>{'x'}));
  platform::enable();
}

TEST(HostMachine, TraceRecordsPortAccessesAndInterrupts) {
  const tests::TempDir folder;
  const std::string path = folder.file("trace.txt");
  {
    Description d = hostMachine();
    d.trace = path;
    boot::DescribedMachine m(d);
    const std::uint64_t before = activity().interrupts.load();
    platform::setvect(0x0C, &spare);  // leaves THR empty pending: one interrupt only
    outportb(0x21, 0xAC);
    outportb(0x3F9, 0x02);
    outportb(0x3FC, 0x08);
    ASSERT_TRUE(waitFor([&] { return activity().interrupts.load() > before; }));
  }
  std::ifstream file(path);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" out 0x03fc 0x08\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" int 0x0c\n"), std::string::npos) << text;
}

std::atomic<int> threEmptyTaken{0};
std::atomic<std::thread::id> threEmptyThread;

void noteThrEmpty() {
  threEmptyThread = std::this_thread::get_id();
  ++threEmptyTaken;
  inportb(0x3FA);  // reporting THR empty clears it
  outportb(0x20, 0x20);
}

// As a CPU takes an interrupt at the next instruction: one that the
// program's own port write raises has run when the write returns, and with
// interrupts off it runs in the enable() that turns them on, on the
// program's thread either way.
TEST(HostMachine, AnInterruptTheProgramRaisesIsTakenWhenItsAccessEndsOrAtEnable) {
  boot::DescribedMachine m(hostMachine());
  platform::setvect(0x0C, &noteThrEmpty);
  outportb(0x21, 0xAC);
  outportb(0x3FC, 0x08);
  platform::disable();
  outportb(0x3F9, 0x02);  // THR empty is pending at once
  EXPECT_EQ(threEmptyTaken.load(), 0) << "interrupts are off";
  platform::enable();
  EXPECT_EQ(threEmptyTaken.load(), 1);
  EXPECT_EQ(threEmptyThread.load(), std::this_thread::get_id());
  outportb(0x3F9, 0x00);
  outportb(0x3F9, 0x02);
  EXPECT_EQ(threEmptyTaken.load(), 2);
  EXPECT_EQ(threEmptyThread.load(), std::this_thread::get_id());
}

// A handler the machine thread runs after a device event, during which the
// machine is told to stop (the program ending while a reply's interrupt is
// in hand): the machine thread looks for the stop before it sleeps, and
// ends at once, not at whatever would wake it next (nothing, here).
runtime::HostKernel* stopping = nullptr;
std::atomic<pid_t> machineThread{0};

void stopWhileHandling() {
  inportb(0x3FA);  // reporting THR empty clears it
  outportb(0x20, 0x20);
  if (!stopping->onMachineThread()) return;
  stopping->requestStop();
  machineThread = ::gettid();
}

TEST(HostMachine, AStopAskedWhileTheMachineThreadRunsAHandlerIsDoneAtOnce) {
  boot::DescribedMachine m(hostMachine());
  stopping = m.hostKernel();
  platform::setvect(0x0C, &stopWhileHandling);
  outportb(0x3FC, 0x08);
  outportb(0x21, 0xAC);
  {
    // A device event raises the interrupt, as a character's end does, and
    // nothing after it would wake a machine thread that went to sleep.
    std::lock_guard guard(stopping->machineLock());
    stopping->schedule(stopping->now(), [] { Machine::Impl::current().bus.write(0x3F9, 0x02); });
  }
  ASSERT_TRUE(waitFor([] { return machineThread.load() != 0; }));
  // Nothing asks again (stop() would, waking it): the thread must end by
  // itself.
  const std::string task = "/proc/self/task/" + std::to_string(machineThread.load());
  EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(task); })) << "the machine thread slept on";
  stopping->stop();
}

TEST(HostMachine, EndingWithInterruptsDisabledStillStopsCleanly) {
  boot::DescribedMachine m(hostMachine());
  outportb(0x21, 0xAC);
  outportb(0x3F9, 0x02);
  platform::disable();
  outportb(0x3FC, 0x08);  // an interrupt waits for the CPU lock
}

}  // namespace
}  // namespace machine
