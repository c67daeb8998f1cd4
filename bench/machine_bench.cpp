// Speed of the emulated machine.
//
// SimLoopbackStream: virtual seconds simulated per real second for a
// continuous 115200-baud stream through a loopback plug, the sender polling
// LSR and an interrupt taken for every byte received.
//
// HostInterruptLatency: in host mode, the time from a UART raising its
// interrupt request (an IER write that makes THR empty pending) to the
// first instruction of the installed handler; median and 99th percentile.
// The program's own access raises it, so it is taken as that access ends.
//
// HostDeviceInterruptLatency: the same from a device event, the machine's
// own time: a byte sent through a loopback plug at 115200 baud raises the
// received-data request as its stop bit ends, one character time after the
// THR write, while the program spins without touching a port.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "boot/cabling.h"
#include "line/simulated/loopback_plug.h"
#include "machine/machine.h"
#include "platform/ports.h"
#include "runtime/sim_kernel.h"

namespace {

using boot::Description;
using machine::Machine;
using platform::inportb;
using platform::outportb;

Description described(machine::Mode mode) {
  Description d;
  d.mode = mode;
  d.com[0].line.kind = boot::LineSpec::Kind::None;
  return d;
}

void openLoopback(Machine& m, platform::InterruptHandler handler, std::uint8_t ier) {
  m.cable(1, std::make_shared<line::LoopbackPlug>());
  outportb(0x3FB, 0x80);
  outportb(0x3F8, 1);
  outportb(0x3F9, 0);
  outportb(0x3FB, 0x03);
  platform::setvect(0x0C, handler);
  outportb(0x3F9, ier);
  outportb(0x3FC, 0x0B);
  outportb(0x21, 0xAC);
}

std::uint64_t bytesReceived = 0;

void receiveAll() {
  for (int guard = 0; guard < 64; ++guard) {
    const std::uint8_t iir = inportb(0x3FA);
    if ((iir & 0x01) != 0) break;
    if ((iir & 0x07) == 0x04) {
      while ((inportb(0x3FD) & 0x01) != 0) {
        inportb(0x3F8);
        ++bytesReceived;
      }
    }
  }
  outportb(0x20, 0x64);
}

void SimLoopbackStream(benchmark::State& state) {
  boot::DescribedMachine m(described(machine::Mode::Sim));
  openLoopback(m, &receiveAll, 0x01);
  runtime::SimKernel& kernel = *m.simKernel();
  constexpr runtime::Nanos kSlice = 100 * runtime::kMillisecond;
  double virtualSeconds = 0;
  bytesReceived = 0;
  std::uint8_t next = 0;
  for (auto _ : state) {
    const runtime::Nanos end = kernel.now() + kSlice;
    const runtime::Nanos start = kernel.now();
    while (kernel.now() < end) {
      if ((inportb(0x3FD) & 0x20) != 0) outportb(0x3F8, next++);
    }
    virtualSeconds += static_cast<double>(kernel.now() - start) / runtime::kSecond;
  }
  state.counters["virtual_s_per_s"] = benchmark::Counter(virtualSeconds, benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(bytesReceived);
}
BENCHMARK(SimLoopbackStream)->Unit(benchmark::kMillisecond)->UseRealTime();

std::atomic<std::int64_t> handlerEntered{0};

std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Median and 99th percentile, in microseconds, as the bench's counters.
void reportLatency(benchmark::State& state, std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  }
}

void timeEntry() {
  const std::int64_t entered = steadyNanos();
  inportb(0x3FA);         // reports THR empty, which clears it
  outportb(0x3F9, 0x00);  // and no more of it
  outportb(0x20, 0x64);
  handlerEntered.store(entered, std::memory_order_release);
}

// Times each request `raise` makes from the program, to the handler's first
// instruction, less `dueAfterUs`: how long after the raise it falls due.
template <typename Raise>
void timeRequests(benchmark::State& state, Raise raise, double dueAfterUs) {
  std::vector<double> samples;
  for (auto _ : state) {
    handlerEntered.store(0);
    const std::int64_t raised = steadyNanos();
    raise();
    std::int64_t entered = 0;
    while ((entered = handlerEntered.load(std::memory_order_acquire)) == 0) {
    }
    samples.push_back(static_cast<double>(entered - raised) / 1000.0 - dueAfterUs);
  }
  reportLatency(state, samples);
}

void HostInterruptLatency(benchmark::State& state) {
  boot::DescribedMachine m(described(machine::Mode::Host));
  openLoopback(m, &timeEntry, 0x00);
  timeRequests(state, [] { outportb(0x3F9, 0x02); }, 0);
}
BENCHMARK(HostInterruptLatency)->Iterations(20000)->UseRealTime();

void timeReceipt() {
  const std::int64_t entered = steadyNanos();
  inportb(0x3FA);
  inportb(0x3F8);  // takes the byte, which clears the request
  outportb(0x20, 0x64);
  handlerEntered.store(entered, std::memory_order_release);
}

void HostDeviceInterruptLatency(benchmark::State& state) {
  boot::DescribedMachine m(described(machine::Mode::Host));
  openLoopback(m, &timeReceipt, 0x01);
  constexpr double kCharacterUs = 10 * 1e6 / 115200;
  timeRequests(state, [] { outportb(0x3F8, 0x55); }, kCharacterUs);
}
BENCHMARK(HostDeviceInterruptLatency)->Iterations(5000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
