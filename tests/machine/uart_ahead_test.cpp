// Characters handed to the UART ahead of their time: the receiver must end
// up exactly where it would had each come at the end of its stop bit, and
// its interrupt output must change at the same moments with no register
// access in between.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "machine/uart.h"
#include "machine_fixture.h"

namespace machine {
namespace {

using testing::UartRig;
using V = UartVariant;

constexpr std::uint16_t RBR = 0, IER = 1, IIR = 2, FCR = 2, MCR = 4, LSR = 5;

struct Sent {
  std::uint8_t value;
  int gapBefore = 0;  // idle character times on the wire before it
  double baud = 9600.0;  // another rate arrives misframed
};

struct Registers {
  V variant = V::U16550A;
  std::uint8_t fcr = 0xC1;
  std::uint8_t ier = 0x01;
  std::uint8_t mcr = 0x08;
};

void configure(UartRig& rig, const Registers& registers) {
  rig.program(12, 0x03);
  rig.out(FCR, registers.fcr);
  rig.out(IER, registers.ier);
  rig.out(MCR, registers.mcr);
}

// Each character with its stop bit's end, from `start` on.
std::vector<platform::Character> onTheWire(const std::vector<Sent>& sent, Nanos start, Nanos time) {
  std::vector<platform::Character> wire;
  Nanos end = start;
  for (const Sent& s : sent) {
    end += (s.gapBefore + 1) * time;
    platform::Character c;
    c.value = s.value;
    c.framing.baud = s.baud;
    c.end = end;
    wire.push_back(c);
  }
  return wire;
}

// What the driver would see: the output's changes, a read part-way through
// if asked, and then a drain of IIR, LSR and RBR.
struct Seen {
  std::vector<std::pair<Nanos, IrqDrive>> drives;
  int probe = -1;
  std::vector<int> drain;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
  *out << "drives";
  for (const auto& [when, drive] : seen.drives) *out << " " << when << ":" << static_cast<int>(drive);
  *out << "; probe " << seen.probe << "; drain";
  for (int value : seen.drain) *out << " " << value;
}

Seen drain(UartRig& rig, int probe) {
  Seen seen;
  seen.probe = probe;
  seen.drain.push_back(rig.in(IIR));
  seen.drain.push_back(rig.in(LSR));
  for (int i = 0; i < 70 && (rig.in(LSR) & 0x01) != 0; ++i) seen.drain.push_back(rig.in(RBR));
  seen.drain.push_back(rig.in(IIR));
  seen.drives = rig.drives;
  return seen;
}

// What the driver does part-way, and when (in character times).
struct Probe {
  int after;
  std::function<int(UartRig&)> access;
};

enum class Handover {
  AtTheirEnds,  // each as its stop bit ends
  Ahead,        // all at once, one call each
  AsOneRun,     // all at once, in one call
};

Seen receive(const Registers& registers, const std::vector<Sent>& sent, Handover handover,
             const std::optional<Probe>& probe = std::nullopt, int drainAfter = 200) {
  UartRig rig(registers.variant);
  configure(rig, registers);
  rig.drives.clear();
  const Nanos time = rig.uart.framing().characterTime();
  const Nanos start = rig.kernel.now();
  const std::vector<platform::Character> wire = onTheWire(sent, start, time);
  if (handover == Handover::AsOneRun) rig.uart.receiveRun(wire);
  for (platform::Character c : handover == Handover::AsOneRun ? std::vector<platform::Character>{} : wire) {
    if (handover == Handover::Ahead) {
      rig.uart.receiveCharacter(c);
    } else {
      const Nanos end = c.end;
      c.end = 0;
      rig.kernel.schedule(end, [&rig, c] { rig.uart.receiveCharacter(c); });
    }
  }
  int probed = -1;
  if (probe) {
    rig.kernel.waitUntil(start + probe->after * time + time / 2);
    probed = probe->access(rig);
  }
  rig.kernel.waitUntil(start + drainAfter * time + time / 2);
  return drain(rig, probed);
}

std::vector<Sent> run(int count, std::uint8_t first = 'a') {
  std::vector<Sent> sent;
  for (int i = 0; i < count; ++i) sent.push_back({static_cast<std::uint8_t>(first + i)});
  return sent;
}

TEST(UartAhead, ReceivedAsIfEachCameAtItsEnd) {
  struct Case {
    const char* what;
    Registers registers;
    std::vector<Sent> sent;
    std::optional<Probe> probe;
    int drainAfter = 200;  // character times
  };
  std::vector<Sent> gapped = run(3);
  for (Sent s : run(3, 'x')) gapped.push_back(s);
  gapped[3].gapBefore = 6;
  std::vector<Sent> endedFirst = run(6);
  endedFirst[0].gapBefore = -1;  // its stop bit ends as it is handed over
  std::vector<Sent> misframedFirst = run(4);
  misframedFirst[0].baud = 1200.0;
  const Case cases[] = {
      {"trigger 14, then overrun", {}, run(20), std::nullopt},
      {"short of the trigger: the time-out", {}, run(5), std::nullopt},
      {"the time-out falls in a gap", {}, gapped, std::nullopt},
      {"the time-out falls in a gap, OUT2 off", {V::U16550A, 0xC1, 0x01, 0x00}, gapped,
       std::nullopt, 12},
      {"a read part-way", {}, run(10), Probe{4, [](UartRig& rig) { return rig.in(RBR); }}},
      {"the trigger lowered part-way", {}, run(10), Probe{2, [](UartRig& rig) {
         rig.out(FCR, 0x41);
         return 0;
       }}},
      // The rest now arrive misframed: the status read must see to it that
      // the next one raises the line status interrupt as it ends.
      {"emptied, the rate changed, then a status read", {V::U16550A, 0xC1, 0x05}, run(10),
       Probe{2, [](UartRig& rig) {
         rig.in(RBR);
         rig.in(RBR);
         rig.program(24, 0x03);
         return rig.in(LSR);
       }}},
      {"the first has ended as they are handed over", {}, endedFirst, std::nullopt},
      {"16450: the first interrupts, the rest overwrite", {V::U16450, 0x00}, run(3), std::nullopt},
      {"line status for a misframed first", {V::U16550A, 0xC1, 0x05}, misframedFirst, std::nullopt},
      {"OUT2 off", {V::U16550A, 0xC1, 0x01, 0x00}, run(20), std::nullopt},
      {"16750, trigger 56", {V::U16750, 0xE1}, run(60, 0x20), std::nullopt},
  };
  for (const Case& c : cases) {
    const Seen atTheirEnds = receive(c.registers, c.sent, Handover::AtTheirEnds, c.probe, c.drainAfter);
    const Seen handedAhead = receive(c.registers, c.sent, Handover::Ahead, c.probe, c.drainAfter);
    const Seen asOneRun = receive(c.registers, c.sent, Handover::AsOneRun, c.probe, c.drainAfter);
    EXPECT_EQ(handedAhead, atTheirEnds) << c.what;
    EXPECT_EQ(asOneRun, atTheirEnds) << c.what;
  }
}

TEST(UartAhead, InterruptAtTheTriggerCharactersEnd) {
  UartRig rig;
  configure(rig, {});
  rig.drives.clear();
  const Nanos time = rig.uart.framing().characterTime();
  const std::vector<platform::Character> wire = onTheWire(run(14), rig.kernel.now(), time);
  for (const platform::Character& c : wire) rig.uart.receiveCharacter(c);
  rig.kernel.waitUntil(wire.back().end + time);
  ASSERT_EQ(rig.drives.size(), 1u);
  EXPECT_EQ(rig.drives[0], std::pair(wire.back().end, IrqDrive::High));
}

TEST(UartAhead, WithdrawnCharactersNeverArrive) {
  const Registers registers;
  UartRig rig;
  configure(rig, registers);
  rig.drives.clear();
  const Nanos time = rig.uart.framing().characterTime();
  const Nanos start = rig.kernel.now();
  for (const platform::Character& c : onTheWire(run(10), start, time)) rig.uart.receiveCharacter(c);
  // Part-way through the fourth: the fifth and later have not started.
  rig.kernel.waitUntil(start + 3 * time + time / 2);
  EXPECT_EQ(rig.uart.withdrawArrivals(rig.kernel.now() + time), 6u);
  rig.kernel.waitUntil(start + 200 * time + time / 2);
  EXPECT_EQ(drain(rig, -1), receive(registers, run(4), Handover::AtTheirEnds));
}

TEST(UartAhead, TakesUpToTheFirstCharacterThatNeedsTheDriver) {
  struct Case {
    const char* what;
    Registers registers;
    int waiting;  // already received
    std::size_t ahead;
  };
  const Case cases[] = {
      {"empty, trigger 14", {}, 0, 14},
      {"ten waiting, trigger 14", {}, 10, 4},
      {"interrupt pending: one at a time, as each ends", {}, 14, 0},
      {"full", {V::U16550A, 0xC1, 0x00}, 16, 1},
      {"no receive interrupt: up to the overrun", {V::U16550A, 0xC1, 0x00}, 0, 17},
      {"OUT2 off", {V::U16550A, 0xC1, 0x01, 0x00}, 0, 17},
      {"line status interrupt, empty", {V::U16550A, 0xC1, 0x05}, 0, 1},
      {"16450", {V::U16450, 0x00}, 0, 1},
      {"16450, no receive interrupt", {V::U16450, 0x00, 0x00}, 0, 2},
      {"16750, trigger 56", {V::U16750, 0xE1}, 0, 56},
  };
  for (const Case& c : cases) {
    UartRig rig(c.registers.variant);
    configure(rig, c.registers);
    for (const Sent& s : run(c.waiting)) {
      platform::Character character;
      character.value = s.value;
      character.framing.baud = s.baud;
      rig.uart.receiveCharacter(character);
    }
    EXPECT_EQ(rig.uart.arrivalsAhead(), c.ahead) << c.what;
  }
}

// Until when a far end may leave the host unread: only while data waits
// below the trigger level and the time-out runs, up to the earlier of the
// time-out and the trigger level reached at the wire rate.
TEST(UartAhead, QuietUntilTheTimeOutOrTheTriggerLevel) {
  struct Case {
    const char* what;
    Registers registers;
    int waiting;
    int quietCharacters;  // from the last one's end; -1: not at all
  };
  const Case cases[] = {
      {"empty: the first character is needed as it comes", {}, 0, -1},
      {"one waiting, trigger 14: the time-out", {}, 1, 4},
      {"twelve waiting, trigger 14: the trigger level", {}, 12, 1},
      {"trigger level reached: interrupt up", {}, 14, -1},
      {"trigger 1", {V::U16550A, 0x01}, 0, -1},
      {"trigger 4, two waiting", {V::U16550A, 0x41}, 2, 1},
      {"no receive interrupt: a polling driver reads any time", {V::U16550A, 0xC1, 0x00}, 3, -1},
      {"OUT2 off", {V::U16550A, 0xC1, 0x01, 0x00}, 3, -1},
      {"16450: no time-out", {V::U16450, 0x00}, 0, -1},
  };
  for (const Case& c : cases) {
    UartRig rig(c.registers.variant);
    configure(rig, c.registers);
    for (const Sent& s : run(c.waiting)) {
      platform::Character character;
      character.value = s.value;
      rig.uart.receiveCharacter(character);
    }
    const Nanos time = rig.uart.framing().characterTime();
    const Nanos expected = c.quietCharacters < 0 ? 0 : rig.kernel.now() + c.quietCharacters * time;
    EXPECT_EQ(rig.uart.quietUntil(), expected) << c.what;
  }
}

// A character handed over after its end (read from the host in a run)
// restarts the time-out as of that end: a time-out that ran out only
// after it does not fire.
TEST(UartAhead, ALateCharacterRestartsTheTimeOutFromItsEnd) {
  UartRig rig;
  configure(rig, Registers{});
  const Nanos time = rig.uart.framing().characterTime();
  const Nanos start = rig.kernel.now();
  platform::Character first;
  first.value = 'a';
  first.end = start;
  rig.uart.receiveCharacter(first);
  int seen = -1;
  rig.kernel.schedule(start + 3 * time, [&] {
    // A host's machine thread that runs this late: time passes, with the
    // receiver's own wake at the time-out still to run.
    while (rig.kernel.now() < start + 4 * time + time / 2) rig.kernel.preempt();
    // A far end asks first how many it may hand over, as the pacer does.
    EXPECT_GT(rig.uart.arrivalsAhead(), 0u);
    platform::Character second;
    second.value = 'b';
    second.end = start + time;
    rig.uart.receiveCharacter(second);
    seen = rig.in(IIR) & 0x0F;
  });
  rig.kernel.waitUntil(start + 4 * time + time / 2);
  EXPECT_EQ(seen, 0x01) << "no interrupt yet";
  EXPECT_EQ(rig.in(IIR) & 0x0F, 0x01) << "no interrupt yet";
  rig.kernel.waitUntil(start + 5 * time + time / 2);
  EXPECT_EQ(rig.in(IIR) & 0x0F, 0x0C) << "the time-out, four characters after the second";
}

}  // namespace
}  // namespace machine
