// The null-modem cable's hold on a full receiver, on a simulation kernel so
// that every delivery time is exact.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "line/simulated/null_modem.h"
#include "runtime/sim_kernel.h"

namespace line {

using platform::Character;
using platform::Framing;
using platform::Parity;
using platform::UartSide;

namespace {

const Framing k115200{.baud = 115200.0};
const Framing k7E1{.baud = 115200.0, .dataBits = 7, .parity = Parity::Even};

// A receiver that is full over a window of time, as one whose driver is
// late to drain it. It keeps what a real one would lose, and counts it.
struct WindowedSide final : UartSide {
  explicit WindowedSide(runtime::Kernel& k) : kernel(k) {}
  void receiveCharacter(const Character& character) override {
    if (receiverFull()) ++overruns;
    got.push_back(character);
    times.push_back(kernel.now());
  }
  void setModemInputs(const ModemInputs&) override {}
  bool receiverFull() const override {
    return kernel.now() >= fullFrom && kernel.now() < fullUntil;
  }

  runtime::Kernel& kernel;
  runtime::Nanos fullFrom = 0;
  runtime::Nanos fullUntil = 0;
  std::vector<Character> got;
  std::vector<runtime::Nanos> times;
  int overruns = 0;
};

struct Rig {
  explicit Rig(bool holding)
      : sender(kernel), receiver(kernel),
        ends(holding ? makeHoldingNullModem(kernel) : makeNullModem()) {
    ends.first->attach(sender);
    ends.second->attach(receiver);
  }
  // Characters 0..count-1 leave the sender back to back, the k-th stop bit
  // ending at k + 1 character times.
  void send(int count, const Framing& framing) {
    for (int k = 0; k < count; ++k) {
      Character c;
      c.value = static_cast<std::uint8_t>(k);
      c.framing = framing;
      kernel.schedule((k + 1) * framing.characterTime(),
                      [this, c] { ends.first->transmitCharacter(c); });
    }
  }

  runtime::SimKernel kernel{1};
  WindowedSide sender;
  WindowedSide receiver;
  std::pair<std::shared_ptr<End>, std::shared_ptr<End>> ends;
};

TEST(NullModemHold, AFullReceiverIsWaitedForUpToItsLimit) {
  constexpr int kCount = 300;
  struct Case {
    const char* name;
    bool holding;
    int fullFrom, fullUntil;  // character times
    int lost;                 // characters handed over while full
    int lateBy;               // character times the last one arrives late
  };
  const Case cases[] = {
      {"never full", true, 0, 0, 0, 0},
      {"full for 10 character times", true, 5, 15, 0, 10},
      {"full for one less than the limit", true, 5, 5 + kMaxHoldCharacters - 1, 0,
       kMaxHoldCharacters - 1},
      // Past the limit everything that came while it was full is lost, as
      // on a real line, and nothing is late.
      {"full for longer than the limit", true, 5, 205, 200, 0},
      {"a plain cable never waits", false, 5, 15, 10, 0},
  };
  for (const Case& c : cases) {
    for (const Framing& framing : {k115200, k7E1}) {
      Rig rig(c.holding);
      const runtime::Nanos t = framing.characterTime();
      rig.receiver.fullFrom = c.fullFrom * t;
      rig.receiver.fullUntil = c.fullUntil * t;
      rig.send(kCount, framing);
      rig.kernel.waitUntil((kCount + 2 * kMaxHoldCharacters) * t);
      const WindowedSide& r = rig.receiver;
      ASSERT_EQ(r.got.size(), static_cast<std::size_t>(kCount)) << c.name;
      EXPECT_EQ(r.overruns, c.lost) << c.name;
      for (int k = 0; k < kCount; ++k) {
        const std::size_t i = static_cast<std::size_t>(k);
        EXPECT_EQ(r.got[i].value, static_cast<std::uint8_t>(k)) << c.name;
        EXPECT_EQ(r.got[i].framing.dataBits, framing.dataBits) << c.name;
        EXPECT_EQ(r.got[i].framing.parity, framing.parity) << c.name;
        // Held characters follow each other at the wire's rate, no faster.
        if (k > 0 && c.lost == 0) {
          EXPECT_GE(r.times[i] - r.times[i - 1], t) << c.name << " " << k;
        }
      }
      EXPECT_EQ(r.times.back(), (kCount + c.lateBy) * t) << c.name;
    }
  }
}

// A receiver seen with room again is waited for afresh the next time it
// fills, whether the spell before was held through or given up on.
TEST(NullModemHold, EachFullSpellHasItsOwnLimit) {
  struct Spell {
    int from, until;  // character times
  };
  struct Case {
    const char* name;
    Spell first, second;
    int lost;
  };
  const Case cases[] = {
      {"two short spells, longer than the limit together", {5, 50}, {70, 120}, 0},
      {"a spell past the limit, then a short one", {5, 100}, {150, 190}, 95},
  };
  for (const Case& c : cases) {
    Rig rig(true);
    const runtime::Nanos t = k115200.characterTime();
    rig.receiver.fullFrom = c.first.from * t;
    rig.receiver.fullUntil = c.first.until * t;
    rig.send(300, k115200);
    rig.kernel.waitUntil((c.first.until + c.second.from) / 2 * t);
    rig.receiver.fullFrom = c.second.from * t;
    rig.receiver.fullUntil = c.second.until * t;
    rig.kernel.waitUntil(600 * t);
    EXPECT_EQ(rig.receiver.got.size(), 300u) << c.name;
    EXPECT_EQ(rig.receiver.overruns, c.lost) << c.name;
  }
}

TEST(NullModemHold, BothWaysHoldIndependently) {
  Rig rig(true);
  const runtime::Nanos t = k115200.characterTime();
  rig.receiver.fullUntil = 20 * t;
  rig.send(10, k115200);
  Character back;
  back.value = 'b';
  back.framing = k115200;
  rig.kernel.schedule(3 * t, [&] { rig.ends.second->transmitCharacter(back); });
  rig.kernel.waitUntil(100 * t);
  ASSERT_EQ(rig.sender.got.size(), 1u);
  EXPECT_EQ(rig.sender.times[0], 3 * t);
  EXPECT_EQ(rig.receiver.got.size(), 10u);
  EXPECT_EQ(rig.receiver.times[0], 20 * t);
  EXPECT_EQ(rig.receiver.overruns, 0);
}

// The cable is dropped while it holds characters: its pending retry finds
// it gone and delivers nothing.
TEST(NullModemHold, ACableDroppedWhileHoldingDeliversNothingMore) {
  runtime::SimKernel kernel(1);
  WindowedSide receiver(kernel);
  receiver.fullUntil = 1000 * k115200.characterTime();
  {
    auto [a, b] = makeHoldingNullModem(kernel);
    b->attach(receiver);
    Character c;
    c.framing = k115200;
    a->transmitCharacter(c);
  }
  kernel.waitUntil(2000 * k115200.characterTime());
  EXPECT_TRUE(receiver.got.empty());
}

}  // namespace
}  // namespace line
