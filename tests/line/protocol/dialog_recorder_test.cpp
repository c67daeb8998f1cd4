#include "line/protocol/dialog_recorder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "line/protocol/dialog_script.h"
#include "runtime/sim_kernel.h"
#include "tests/temp_dir.h"

namespace line {
namespace {

using platform::Character;
using platform::Framing;
using platform::ModemInputs;
using platform::ModemOutputs;
using platform::Parity;
using runtime::kMillisecond;
using runtime::Nanos;

const Framing k19200{19200.0, 8, Parity::None, 1.0};
const Framing k9600{9600.0, 7, Parity::Even, 1.0};

// A far end the test drives by hand; it keeps what the UART gave it.
class PuppetEnd final : public platform::End {
 public:
  void attach(platform::UartSide& uart) override { uart_ = &uart; }
  void transmitCharacter(const Character& character) override { sent += static_cast<char>(character.value); }
  void setModemOutputs(const ModemOutputs& given) override { outputs = given; }
  void framingChanged(const Framing& given) override { framing = given; }
  platform::UartSide& uart() { return *uart_; }

  std::string sent;
  ModemOutputs outputs;
  Framing framing;

 private:
  platform::UartSide* uart_ = nullptr;
};

// The UART's side: what reaches it, and what it answers.
class StubUart final : public platform::UartSide {
 public:
  void receiveCharacter(const Character& character) override { received += static_cast<char>(character.value); }
  std::size_t arrivalsAhead() override { return 7; }
  std::size_t withdrawArrivals(Nanos after) override {
    lastWithdrawal = after;
    return 2;
  }
  Nanos quietUntil() override { return 1234; }
  void setModemInputs(const ModemInputs& modem) override { inputs = modem; }
  bool receiverFull() const override { return true; }

  std::string received;
  ModemInputs inputs;
  Nanos lastWithdrawal = 0;
};

Character at(char value, Nanos end, const Framing& framing = k19200) {
  Character character;
  character.value = static_cast<std::uint8_t>(value);
  character.framing = framing;
  character.end = end;
  return character;
}

struct Bench {
  Bench() {
    auto owned = std::make_shared<PuppetEnd>();
    far = owned.get();
    recorder = std::make_unique<DialogRecorder>(owned, kernel, path, runtime::LineWriter::Flush::PerLine);
    recorder->attach(uart);
  }
  void waitUntil(Nanos when) { kernel.waitUntil(when); }
  // The UART sends `text`, a character every `gap` from `start`.
  void uartSends(const std::string& text, Nanos start, Nanos gap) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const Nanos end = start + static_cast<Nanos>(i) * gap;
      waitUntil(end);
      recorder->transmitCharacter(at(text[i], end));
    }
  }
  // The far end sends `text` as each character ends.
  void farSends(const std::string& text, Nanos start, Nanos gap, const Framing& framing = k19200) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const Nanos end = start + static_cast<Nanos>(i) * gap;
      waitUntil(end);
      far->uart().receiveCharacter(at(text[i], end, framing));
    }
  }
  std::string file() const {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  tests::TempDir dir{"k450-recorder"};
  std::string path = dir.file("dialog.script");
  runtime::SimKernel kernel{1};
  StubUart uart;
  PuppetEnd* far = nullptr;
  std::unique_ptr<DialogRecorder> recorder;
};

constexpr Nanos ms(double n) { return static_cast<Nanos>(n * kMillisecond); }

TEST(DialogRecorder, WritesTheDialogAtThePinsInBlocksAsUmockdevRecordMergesThem) {
  Bench bench;
  bench.far->uart().setModemInputs(ModemInputs{true, true, true, false});
  // A request, its characters 0.5 ms apart: one block, timed from its first.
  bench.uartSends("Y@\n", ms(100), ms(0.5));
  // The reply 20 ms after the request's last character, 1 ms apart, with a
  // pause of 12 ms in the middle that makes it two blocks.
  bench.farSends("+1.5", ms(121), ms(1));
  bench.farSends("\r\n", ms(136), ms(1));
  // CTS off: the block before ends, and the comment counts from its end.
  bench.waitUntil(ms(150));
  bench.far->uart().setModemInputs(ModemInputs{false, true, true, false});
  // The next reply at another rate and frame.
  bench.uartSends("Y@\n", ms(160), ms(0.5));
  bench.farSends("^ \x7f", ms(180), ms(1), k9600);
  bench.recorder.reset();
  EXPECT_EQ(bench.file(),
            "#k450 0 modem cts=1 dsr=1 dcd=1 ri=0\n"
            "w 100 Y@^J\n"
            "#k450 20 line 19200 8n1\n"
            "r 20 +1.5\n"
            "r 12 ^M^J\n"
            "#k450 13 modem cts=0 dsr=1 dcd=1 ri=0\n"
            "w 23 Y@^J\n"
            "#k450 19 line 9600 7e1\n"
            "r 19 ^` \x7f\n");
  // It parses as it was written.
  EXPECT_EQ(parseDialogScript(bench.file()).entries.size(), 9u);
}

TEST(DialogRecorder, CharactersHandedOverAheadAreWrittenOnceTheyEndAndNotIfTakenBack) {
  Bench bench;
  const std::vector<Character> run = {at('a', ms(10)), at('b', ms(11)), at('c', ms(12)), at('d', ms(13))};
  bench.far->uart().receiveRun(run);
  EXPECT_EQ(bench.uart.received, "abcd");  // the UART has them all, ahead
  bench.waitUntil(ms(10.5));
  bench.recorder->settle();
  EXPECT_EQ(bench.file(), "#k450 10 line 19200 8n1\nr 10 a\n");
  // The far end stops before the last two start; the UART takes them back.
  EXPECT_EQ(bench.far->uart().withdrawArrivals(ms(11.5)), 2u);
  bench.waitUntil(ms(50));
  bench.recorder->settle();
  EXPECT_EQ(bench.file(), "#k450 10 line 19200 8n1\nr 10 a\nr 1 b\n");
}

TEST(DialogRecorder, PassesEveryCallOnUnchanged) {
  Bench bench;
  bench.recorder->setModemOutputs(ModemOutputs{true, false});
  bench.recorder->framingChanged(k9600);
  bench.recorder->transmitCharacter(at('x', 0));
  EXPECT_EQ(bench.far->outputs, (ModemOutputs{true, false}));
  EXPECT_EQ(bench.far->framing.baud, k9600.baud);
  EXPECT_EQ(bench.far->sent, "x");
  platform::UartSide& uart = bench.far->uart();
  EXPECT_EQ(uart.arrivalsAhead(), 7u);
  EXPECT_EQ(uart.quietUntil(), 1234);
  EXPECT_TRUE(uart.receiverFull());
  EXPECT_EQ(uart.withdrawArrivals(ms(3)), 2u);
  EXPECT_EQ(bench.uart.lastWithdrawal, ms(3));
  uart.setModemInputs(ModemInputs{false, true, false, true});
  EXPECT_EQ(bench.uart.inputs, (ModemInputs{false, true, false, true}));
}

TEST(DialogRecorder, AFileThatCannotBeMadeIsRefusedWithTheReason) {
  runtime::SimKernel kernel{1};
  try {
    DialogRecorder recorder(std::make_shared<PuppetEnd>(), kernel, "/nonexistent/dialog.script",
                            runtime::LineWriter::Flush::PerLine);
    ADD_FAILURE() << "made";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "No such file or directory");
  }
}

}  // namespace
}  // namespace line
