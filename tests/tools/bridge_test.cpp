// The cable between k450sim's instrument and its host line: when each reply
// character reaches the host, paced or in an adapter's chunks, on a host
// whose every wake-up comes late.
#include "tools/k450sim/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "line/simulated/instrument.h"
#include "runtime/sim_kernel.h"

namespace tools {
namespace {

using platform::Character;
using platform::ModemInputs;
using platform::ModemOutputs;
using platform::UartSide;
using runtime::Nanos;
using runtime::kMicrosecond;
using runtime::kMillisecond;

// A host on which every event runs `lag` after its time, as a loaded
// machine wakes its threads late; otherwise virtual time.
class LateKernel final : public runtime::Kernel {
 public:
  explicit LateKernel(Nanos lag) : inner_(1), lag_(lag) {}
  bool simulated() const override { return false; }
  Nanos now() const override { return inner_.now(); }
  EventId schedule(Nanos when, Event event) override {
    return inner_.schedule(when + lag_, std::move(event));
  }
  void cancel(EventId id) override { inner_.cancel(id); }
  void waitUntil(Nanos until) override { inner_.waitUntil(until); }

 private:
  runtime::SimKernel inner_;
  const Nanos lag_;
};

// The host line: a peer with its RTS and DTR up that records when each
// byte was written to it.
class RecordingHost final : public platform::End {
 public:
  explicit RecordingHost(runtime::Kernel& kernel) : kernel_(kernel) {}
  void attach(UartSide& side) override {
    side_ = &side;
    side.setModemInputs(ModemInputs{true, true, true, false});
  }
  void transmitCharacter(const Character& character) override {
    written.push_back({kernel_.now(), character.value});
  }
  void setModemOutputs(const ModemOutputs&) override {}
  // The peer's bytes, each ending on the wire at `end` and after.
  void send(const std::string& text, Nanos end, Nanos characterTime) {
    for (const char c : text) {
      Character character;
      character.value = static_cast<std::uint8_t>(c);
      character.framing = framing;
      character.end = end;
      kernel_.schedule(end, [this, character] { side_->receiveCharacter(character); });
      end += characterTime;
    }
  }

  struct Written {
    Nanos at;
    std::uint8_t value;
  };
  std::vector<Written> written;
  platform::Framing framing;

 private:
  runtime::Kernel& kernel_;
  UartSide* side_ = nullptr;
};

struct Case {
  const char* name;
  std::uint32_t baud;
  Delivery delivery;
  bool longReplies;
};

class BridgeTest : public ::testing::TestWithParam<Case> {};

// Each character goes out at the first moment its delivery allows, counted
// from its own wire end: paced, at that end; in chunks, at the first tick
// at or after it that still has room; ahead, with the reply's first. A
// late wake-up adds its lateness once; it never moves the characters after
// it.
TEST_P(BridgeTest, EachReplyCharacterKeepsItsWireTime) {
  const Case& c = GetParam();
  constexpr Nanos kLag = 40 * kMicrosecond;
  LateKernel kernel(kLag);
  line::InstrumentOptions options;
  options.baud = c.baud;
  options.turnaroundMs = 0;
  options.longLines = c.longReplies;
  line::Instrument instrument(options, kernel, runtime::Rng(7));
  RecordingHost host(kernel);
  host.framing = instrument.framing();
  Bridge bridge(kernel, instrument, instrument.framing(), host, c.delivery, [] {});

  const Nanos time = instrument.framing().characterTime();
  const Nanos requestStart = 5 * kMillisecond + 123 * kMicrosecond;
  host.send("Y@\n", requestStart + time, time);
  const Nanos heard = requestStart + 3 * time;
  kernel.waitUntil(heard + 200 * kMillisecond);

  ASSERT_EQ(instrument.journal().size(), 2u);
  const std::string reply = instrument.journal().back().bytes;
  ASSERT_EQ(host.written.size(), reply.size());
  ASSERT_GE(reply.size(), 10u);
  Nanos tick = -1;  // the tick the last chunk went at
  std::size_t inTick = 0;
  for (std::size_t i = 0; i < reply.size(); ++i) {
    SCOPED_TRACE("character " + std::to_string(i));
    EXPECT_EQ(host.written[i].value, static_cast<std::uint8_t>(reply[i]));
    const Nanos end = heard + static_cast<Nanos>(i + 1) * time;
    Nanos due = c.delivery.ahead ? heard + time : end;
    if (c.delivery.bytes != 0) {
      const Nanos interval = c.delivery.interval;
      due = std::max((end + interval - 1) / interval * interval, tick);
      if (due == tick && inTick == c.delivery.bytes) due += interval;
      inTick = due == tick ? inTick + 1 : 1;
      tick = due;
    }
    EXPECT_EQ(host.written[i].at, due + kLag);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Deliveries, BridgeTest,
    ::testing::Values(Case{"Paced", 19200, Delivery{0, kMillisecond}, false},
                      Case{"PacedLong", 115200, Delivery{0, kMillisecond}, true},
                      Case{"Chunks64Every1ms", 19200, Delivery{64, kMillisecond}, false},
                      Case{"Chunks16Every2ms", 9600, Delivery{16, 2 * kMillisecond}, true},
                      Case{"FullChunksWaitForTheNextTick", 115200, Delivery{4, kMillisecond}, true},
                      Case{"Ahead", 19200, Delivery{0, kMillisecond, true}, false},
                      Case{"AheadLong", 115200, Delivery{0, kMillisecond, true}, true}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tools
