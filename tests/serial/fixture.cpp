/*
 * Plays the far end of a serial cable in simulated time, and builds, runs and checks the machine a
 * driver test works on. Queued bytes leave through a chain of kernel events, each handing one
 * character to the UART and starting the next, so they move only while the test lets time pass.
 * What the UART sends back collects in a plain vector. After each test, the teardown checks that
 * no port record or memory block is left.
 */
#include "tests/serial/fixture.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "runtime/kernel.h"

namespace serial_test {

void TestEnd::attach(platform::UartSide& uart) {
  uart_ = &uart;
  uart_->setModemInputs(inputs_);
}

void TestEnd::transmitCharacter(const platform::Character& character) {
  received.push_back(character.value);
}

void TestEnd::setModemOutputs(const platform::ModemOutputs& newOutputs) {
  if (outputs.rts && !newOutputs.rts) ++rtsDrops;
  if (outputs.dtr && !newOutputs.dtr && onDtrDrop) onDtrDrop();
  // Stored before pump(), which reads outputs.rts: RTS coming on restarts a queue that was held.
  outputs = newOutputs;
  pump();
}

void TestEnd::send(const std::vector<std::uint8_t>& bytes) {
  toSend_.insert(toSend_.end(), bytes.begin(), bytes.end());
  pump();
}

void TestEnd::deliver(std::uint8_t byte) {
  platform::Character c;
  c.value = byte;
  c.framing = framing_;
  uart_->receiveCharacter(c);
}

void TestEnd::setInputs(platform::ModemInputs inputs) {
  inputs_ = inputs;
  // The event reads inputs_ when it runs, so two calls before then both deliver the later state.
  runtime::kernel().schedule(runtime::kernel().now(), [this] { uart_->setModemInputs(inputs_); });
}

// One character in flight at a time; the next is started when it arrives.
void TestEnd::pump() {
  // RTS is tested only before a character starts; one already in flight still arrives after RTS
  // drops.
  if (sending_ || toSend_.empty() || (obeyRts_ && !outputs.rts)) return;
  sending_ = true;
  auto& k = runtime::kernel();
  k.schedule(k.now() + framing_.characterTime(), [this] {
    sending_ = false;
    platform::Character c;
    c.value = toSend_.front();
    c.framing = framing_;
    // Popped before delivery, because the UART may change its outputs in response and re-enter
    // pump(), which must see the next byte. The pump() below then finds sending_ set and returns.
    toSend_.pop_front();
    uart_->receiveCharacter(c);
    pump();
  });
}

std::vector<TraceEvent> readTrace(const std::string& path) {
  std::vector<TraceEvent> events;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string time, what;
    unsigned first = 0, second = 0;
    // Port and value are hex: "900 in 3f8 41" gives port 0x3F8, value 0x41. The time is dropped,
    // and lines of other kinds are skipped.
    fields >> time >> what >> std::hex >> first >> second;
    if (what == "in") events.push_back({TraceEvent::In, static_cast<std::uint16_t>(first),
                                        static_cast<std::uint8_t>(second)});
    if (what == "out") events.push_back({TraceEvent::Out, static_cast<std::uint16_t>(first),
                                         static_cast<std::uint8_t>(second)});
    if (what == "int") events.push_back({TraceEvent::Interrupt, static_cast<std::uint16_t>(first), 0});
  }
  return events;
}

::boot::Description simMachine(std::uint64_t seed) {
  ::boot::Description d;
  d.mode = machine::Mode::Sim;
  d.seed = seed;
  d.console = ::boot::ConsoleKind::Headless;
  for (auto& com : d.com) com.line.kind = ::boot::LineSpec::Kind::None;
  return d;
}

void DriverTest::boot(const ::boot::Description& description) {
  machine_ = std::make_unique<::boot::DescribedMachine>(description);
}

std::shared_ptr<TestEnd> DriverTest::cable(int com) {
  auto end = std::make_shared<TestEnd>();
  machine_->cable(com, end);
  return end;
}

void DriverTest::shutDown() {
  ComCloseAll();
  machine_.reset();
}

std::vector<std::uint8_t> DriverTest::takeAll(COM com) {
  std::vector<char> buffer(65536);
  ComGets(com, buffer.data(), 0, 0);
  const std::string text(buffer.data());
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

void DriverTest::TearDown() {
  FailAllocation(0);
  if (machine_) shutDown();
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(LiveBlocks(), blocksBefore_);
}

}  // namespace serial_test
