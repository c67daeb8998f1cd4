// A small emulated PC for driver tests: UARTs on COM1-COM4 with no cable
// (or a test's own far end), in simulation mode from a seed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boot/cabling.h"
#include "boot/description.h"
#include "machine/machine.h"
#include "platform/ports.h"
#include "platform/serial_line.h"
#include "platform/serial_reg.h"
#include "runtime/sim_kernel.h"
#include "serial/com_internal.h"
#include "tests/temp_dir.h"

namespace serial_test {

inline constexpr std::uint16_t kCom1 = 0x3F8;
inline constexpr std::uint16_t kCom2 = 0x2F8;
inline constexpr std::uint16_t kCom3 = 0x3E8;
inline constexpr std::uint16_t kCom4 = 0x2E8;
inline constexpr std::uint16_t kCom1Code = 0x43F8;  // 0x3F8 on IRQ 4
inline constexpr std::uint16_t kCom2Code = 0x32F8;  // 0x2F8 on IRQ 3

// The far end of a test's cable. It records what the UART sends and the
// modem outputs it drives, and sends bytes back to back at the UART's own
// rate, optionally only while the UART's RTS is on (as a peer that obeys
// RTS/CTS flow control does).
class TestEnd : public platform::End {
 public:
  void attach(platform::UartSide& uart) override;
  void transmitCharacter(const platform::Character& character) override;
  void setModemOutputs(const platform::ModemOutputs& outputs) override;
  void framingChanged(const platform::Framing& framing) override { framing_ = framing; }

  // Queues bytes to send; they leave one character time apart.
  void send(const std::vector<std::uint8_t>& bytes);
  void send(const std::string& text) { send(std::vector<std::uint8_t>(text.begin(), text.end())); }
  // Delivers one byte at once, from device code the test has scheduled.
  void deliver(std::uint8_t byte);
  void deliverCharacter(const platform::Character& character) { uart_->receiveCharacter(character); }
  void setInputs(platform::ModemInputs inputs);
  void obeyRts(bool obey) { obeyRts_ = obey; }

  std::vector<std::uint8_t> received;  // what the UART sent
  platform::ModemOutputs outputs;
  int rtsDrops = 0;
  std::function<void()> onDtrDrop;
  std::size_t pending() const { return toSend_.size(); }

 private:
  void pump();

  platform::UartSide* uart_ = nullptr;
  platform::Framing framing_;
  platform::ModemInputs inputs_{true, true, true, false};
  std::deque<std::uint8_t> toSend_;
  bool obeyRts_ = false;
  bool sending_ = false;
};

// A port access or an interrupt, as the machine's trace shows it.
struct TraceEvent {
  enum Kind { In, Out, Interrupt } kind;
  std::uint16_t port;  // the vector for Interrupt
  std::uint8_t value;
};
// The program's port accesses and interrupts in a trace file, in order.
std::vector<TraceEvent> readTrace(const std::string& path);
// Every COM port with a 16550A and no cable, in simulation mode.
::boot::Description simMachine(std::uint64_t seed = 1);

inline std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  return std::vector<std::uint8_t>(values.begin(), values.end());
}

class DriverTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Builds the machine; ends are cabled to the ports they are given for.
  void boot(const ::boot::Description& description);
  std::shared_ptr<TestEnd> cable(int com);
  // Closes every port and switches the machine off.
  void shutDown();

  runtime::Kernel& kernel() { return machine_->kernel(); }
  // Lets time pass with interrupts taken.
  void runFor(runtime::Nanos duration) { kernel().waitUntil(kernel().now() + duration); }
  // Character times at the rate of divisor 6 (19200 baud, 8N1).
  static runtime::Nanos chars(int n) { return n * 521 * runtime::kMicrosecond; }

  static std::uint8_t reg(std::uint16_t base, std::uint16_t offset) {
    return platform::inportb(base + offset);
  }
  static ComPortRecord* record(COM com) { return static_cast<ComPortRecord*>(com); }
  static std::uint8_t state(COM com) { return hsState(record(com)->flow.load()); }
  static std::uint16_t rxFill(COM com) {
    ComPortRecord* r = record(com);
    return queueFill(r->rxRead.load(), r->rxWrite.load(), r->rxStart, r->rxEnd);
  }

  // Everything waiting in the receive queue; the tests' data holds no 0 byte.
  static std::vector<std::uint8_t> takeAll(COM com);
  // A fresh trace path in the test's own folder.
  std::string tracePath() { return folder_.file("trace" + std::to_string(++traces_) + ".txt"); }

  std::unique_ptr<::boot::DescribedMachine> machine_;

 private:
  std::size_t blocksBefore_ = LiveBlocks();
  tests::TempDir folder_;
  int traces_ = 0;
};

}  // namespace serial_test
