/*
 * Plays dialog scripts through a ScriptEnd against a fake UART on simulated time, and checks what
 * the end sends, when it sends it and what its journal says. The bytes a test sends are compared
 * with the script's w blocks, and a match lets the r blocks after it go out. Modem lines and line
 * settings from the #k450 lines are applied at times of their own. Time moves as the tests call
 * kernel.waitUntil, so they send first, wait, then look.
 */
#include "line/simulated/script_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/line/fake_uart.h"

namespace line {
namespace {

using platform::ModemInputs;
using runtime::kMillisecond;
using runtime::kSecond;
using runtime::Nanos;
using testing::FakeUart;

// With its start and stop bits a character takes 10 bit times, about 0.52 ms at 19200 baud.
const Framing kUart{19200.0, 8, platform::Parity::None, 1.0};

// A script end cabled to a fake UART on a simulation kernel, RTS on.
struct Bench {
  explicit Bench(const std::string& script, Framing uartFraming = kUart)
      : end(parseDialogScript(script), kernel, ""), uart(kernel, end, uartFraming) {
    uart.setRts(true);
  }
  // Sends each piece when the one before has gone, then lets time run.
  void send(const std::vector<std::string>& pieces, Nanos wait = kSecond) {
    // send gives the time at which the piece has gone, so waiting for it keeps the pieces from
    // overlapping.
    for (const std::string& piece : pieces) kernel.waitUntil(uart.send(piece));
    kernel.waitUntil(kernel.now() + wait);
  }
  std::vector<std::string> journal() const {
    std::vector<std::string> lines;
    for (const JournalEntry& entry : end.journal()) {
      std::string line = describe(entry);
      lines.push_back(line.substr(line.find(' ') + 1));  // without the time
    }
    return lines;
  }

  // The order of these members matters: end is built with kernel, and uart with both.
  runtime::SimKernel kernel{1};
  ScriptEnd end;
  FakeUart uart;
};

using Lines = std::vector<std::string>;

TEST(ScriptEnd, RepliesOnceTheProgramsBytesMatchAndFallsSilentOtherwise) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> sent;
    std::string received;
    Lines journal;
  };
  // The number in a journal line is the script line it concerns, so the d line in the third case
  // moves the request to 2. In the fuzz cases one byte of three differs, which is 33.3 percent: a
  // limit of 34 lets it pass and 33 does not.
  const Case cases[] = {
      {"split writes", "w 0 Y@^J\nr 20 +1.5^M^J\nw 0 Y@^J\nr 5 -2^M^J\n", {"Y", "@\nY@", "\n"}, "+1.5\r\n-2\r\n",
       {"request 1 \"Y@\\n\"", "reply 2 \"+1.5\\r\\n\"", "request 3 \"Y@\\n\"", "reply 4 \"-2\\r\\n\""}},
      {"an edited request", "w 0 Y@^J\nr 20 +1.5^M^J\nw 0 Z@^J\nr 5 -2^M^J\n", {"Y@\n", "Y@\nY@\n"}, "+1.5\r\n",
       {"request 1 \"Y@\\n\"", "reply 2 \"+1.5\\r\\n\"", "mismatch 3 \"Y@\\n\""}},
      {"the script ends", "d 0 /dev/pts/1\nw 0 Y@^J\nr 20 +1.5^M^J\n", {"Y@\n", "Y@\n"}, "+1.5\r\n",
       {"request 2 \"Y@\\n\"", "reply 3 \"+1.5\\r\\n\"", "end 3 \"Y@\\n\""}},
      {"Q stops it", "w 0 Y@^J\nQ\nr 20 +1.5^M^J\n", {"Y@\n", "more\n"}, "",
       {"request 1 \"Y@\\n\" unanswered", "end 2 \"more\\n\""}},
      {"within the fuzz", "f 34 -\nw 0 Y@^J\nr 1 ok\n", {"X@\n"}, "ok", {"request 2 \"X@\\n\"", "reply 3 \"ok\""}},
      {"past the fuzz", "f 33 -\nw 0 Y@^J\nr 1 ok\n", {"X@\n"}, "", {"mismatch 2 \"X@\\n\""}},
      // What came instead is quoted up to the block's length, or an LF.
      {"quoted to an LF", "w 0 Y@YYYY^J\nr 1 ok\n", {"AT\r\nY@YYYY\n"}, "", {"mismatch 1 \"AT\\r\\n\""}},
      {"the device first", "r 100 hello^M^J\nw 0 Y@^J\nr 1 ok\n", {"Y@\n"}, "hello\r\nok",
       {"reply 1 \"hello\\r\\n\"", "request 2 \"Y@\\n\"", "reply 3 \"ok\""}},
  };
  for (const Case& c : cases) {
    Bench bench(c.script);
    bench.send(c.sent);
    // Compared as a whole, so a reply sent after a mismatch or past the script's end would show as
    // extra text.
    EXPECT_EQ(bench.uart.received(), c.received) << c.name;
    EXPECT_EQ(bench.journal(), c.journal) << c.name;
  }
}

TEST(ScriptEnd, ABlocksFirstCharacterEndsItsDelayAfterTheOperationBefore) {
  Bench bench("w 0 Y@^J\nr 20 +1.5^M^J\nr 3 xy\nr 0 z\n");
  const Nanos requestEnd = bench.uart.send("Y@\n");
  bench.kernel.waitUntil(requestEnd + kSecond);
  const auto& got = bench.uart.arrivals;
  // Six characters of "+1.5\r\n", two of "xy" and one of "z".
  ASSERT_EQ(got.size(), 9u);
  const Nanos character = kUart.characterTime();
  // An arrival is timed at the character's end, so the 20 ms already include the time the first
  // character takes on the line.
  EXPECT_EQ(got[0].at, requestEnd + 20 * kMillisecond);
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(got[i].at - got[i - 1].at, character);
  EXPECT_EQ(got[6].at, got[5].at + 3 * kMillisecond);
  // A block due before the line is free starts as the one before ends.
  EXPECT_EQ(got[8].at, got[7].at + character);
}

TEST(ScriptEnd, RecordedLineSettingsAndModemLinesApplyAtTheirTimes) {
  const Framing slow{1200.0, 7, platform::Parity::Even, 1.0};
  Bench bench("#k450 0 line 1200 7e1\n#k450 0 modem cts=1 dsr=1 dcd=0 ri=0\nw 0 Y@^J\n"
              "#k450 10 modem cts=0 dsr=1 dcd=0 ri=0\nr 500 ok\n#k450 40 modem cts=1 dsr=1 dcd=0 ri=0\n"
              "#k450 60 line 2400 7e1\n",
              slow);
  // Settings recorded at time 0 are in force before the kernel has run at all.
  EXPECT_EQ(bench.uart.inputs, (ModemInputs{true, true, false, false}));
  std::vector<std::pair<Nanos, double>> rates;
  // Set after the end was built, so the 1200 baud of the script's first line is not among the
  // rates collected.
  bench.end.setFramingListener([&](const Framing& set) { rates.emplace_back(bench.kernel.now(), set.baud); });
  const Nanos requestEnd = bench.uart.send("Y@\n");
  bench.kernel.waitUntil(requestEnd + 9 * kMillisecond);
  // CTS falls 10 ms after the request, so it is looked at 1 ms before and 1 ms after.
  EXPECT_TRUE(bench.uart.inputs.cts);
  bench.kernel.waitUntil(requestEnd + 11 * kMillisecond);
  EXPECT_FALSE(bench.uart.inputs.cts);
  // The reply's 500 ms count from the request, not from the modem change recorded between them.
  // Its first character ends then, and the second one character time later, about 8.3 ms at 1200
  // baud.
  const Nanos replyEnd = requestEnd + 500 * kMillisecond + slow.characterTime();
  bench.kernel.waitUntil(replyEnd + 39 * kMillisecond);
  EXPECT_FALSE(bench.uart.inputs.cts);
  bench.kernel.waitUntil(replyEnd + 41 * kMillisecond);
  EXPECT_TRUE(bench.uart.inputs.cts);
  ASSERT_EQ(bench.uart.received(), "ok");
  EXPECT_EQ(bench.uart.arrivals[0].at, requestEnd + 500 * kMillisecond);
  EXPECT_EQ(bench.uart.arrivals[1].at - bench.uart.arrivals[0].at, slow.characterTime());
  EXPECT_EQ(bench.uart.arrivals[1].character.framing.baud, 1200.0);
  EXPECT_EQ(bench.uart.arrivals[1].character.framing.dataBits, 7);
  // A host line in the UART's place is told of a rate set after the start.
  bench.kernel.waitUntil(requestEnd + kSecond);
  // The delays of successive recorded changes add up: 40 ms to the modem change and 60 ms more to
  // the new rate make 100 ms after the reply.
  EXPECT_EQ(rates, (std::vector<std::pair<Nanos, double>>{{replyEnd + 100 * kMillisecond, 2400.0}}));

  // A request in another frame than the recorded one is garbled, also when
  // the rate is recorded only with the far end's first character.
  for (const char* script : {"#k450 0 line 1200 7e1\nw 0 Y@^J\nr 1 ok\n", "w 0 Y@^J\n#k450 20 line 1200 7e1\nr 1 ok\n"}) {
    // The UART sends at 19200 baud with 8 data bits, while the script was recorded at 1200 baud
    // with 7 and even parity.
    Bench garbled(script, kUart);
    garbled.send({"Y@\n"});
    EXPECT_EQ(garbled.uart.received(), "") << script;
    ASSERT_EQ(garbled.end.journal().size(), 1u) << script;
    EXPECT_EQ(garbled.end.journal()[0].kind, JournalEntry::Kind::Mismatch) << script;
  }
}

TEST(ScriptEnd, SendsNothingWhileOurRtsIsOff) {
  Bench bench("w 0 Y@^J\nr 1 abcdef\n");
  const Nanos requestEnd = bench.uart.send("Y@\n");
  // The first character ends 1 ms after the request and the second would end at about 1.52 ms. Two
  // character times are about 1.04 ms, so RTS falls in the middle of the block.
  bench.kernel.waitUntil(requestEnd + 2 * kUart.characterTime());
  bench.uart.setRts(false);
  bench.kernel.waitUntil(requestEnd + kSecond);
  const std::size_t before = bench.uart.received().size();
  EXPECT_LT(before, 6u);
  // The end still owes characters, so it has not caught up although a whole second has passed.
  EXPECT_FALSE(bench.end.caughtUp());
  bench.uart.setRts(true);
  bench.kernel.waitUntil(requestEnd + 2 * kSecond);
  EXPECT_EQ(bench.uart.received(), "abcdef");
  // The last character came after RTS was back on, so the rest of the block was held and not lost.
  EXPECT_GE(bench.uart.arrivals.back().at, requestEnd + kSecond);
  EXPECT_TRUE(bench.end.caughtUp());
}

}  // namespace
}  // namespace line
