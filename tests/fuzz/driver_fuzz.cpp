// Fuzzes the COM driver's receive and transmit paths on a simulation-mode
// machine. The input chooses the UART, the seed (and with it where the
// interrupts fall), the queues and flow control, then a run of steps: the
// far end sending bytes with gaps between them, dropping and raising CTS,
// the program writing, reading, scanning and flushing, and time passing.
//
// Whatever the steps, what the program reads is, in order, a selection of
// what the far end sent, and what the far end hears a selection of what the
// program wrote; with no flush, a far end that obeys RTS and a threshold that
// leaves room for the FIFO and a character in flight, nothing is lost either
// way. Closing gives back every block the open took.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "boot/cabling.h"
#include "boot/description.h"
#include "machine/machine.h"
#include "platform/serial_line.h"
#include "runtime/sim_kernel.h"
#include "serial/com.h"
#include "serial/com_internal.h"

namespace {

using runtime::Nanos;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The far end: sends what it is given at the UART's own framing, one
// character at a time while RTS is on (when it obeys RTS), and keeps what
// it hears.
class FuzzEnd final : public platform::End {
 public:
  FuzzEnd(runtime::Kernel& kernel, bool obeyRts) : kernel_(kernel), obeyRts_(obeyRts) {}

  void attach(platform::UartSide& uart) override {
    uart_ = &uart;
    setCts(true);
  }
  void transmitCharacter(const platform::Character& character) override {
    if (!character.framingError) heard += static_cast<char>(character.value);
  }
  void setModemOutputs(const platform::ModemOutputs& outputs) override {
    rts_ = outputs.rts;
    startNext();
  }
  void framingChanged(const platform::Framing& framing) override { framing_ = framing; }

  void setCts(bool on) { uart_->setModemInputs(platform::ModemInputs{on, true, true, false}); }
  void send(std::uint8_t value, Nanos gap) {
    pending_.push_back({value, gap});
    startNext();
  }
  bool idle() const { return pending_.empty() && !inFlight_; }

  std::string sent;
  std::string heard;

 private:
  struct Pending {
    std::uint8_t value;
    Nanos gap;
  };

  void startNext() {
    if (inFlight_ || pending_.empty() || (obeyRts_ && !rts_)) return;
    inFlight_ = true;
    const Pending next = pending_.front();
    pending_.pop_front();
    kernel_.schedule(kernel_.now() + next.gap + framing_.characterTime(), [this, next] {
      inFlight_ = false;
      platform::Character character;
      character.value = next.value;
      character.framing = framing_;
      sent += static_cast<char>(next.value);
      uart_->receiveCharacter(character);
      startNext();
    });
  }

  runtime::Kernel& kernel_;
  bool obeyRts_;
  platform::UartSide* uart_ = nullptr;
  platform::Framing framing_;
  bool rts_ = false;
  std::deque<Pending> pending_;
  bool inFlight_ = false;
};

constexpr machine::UartVariant kVariants[] = {machine::UartVariant::U8250, machine::UartVariant::U16450,
                                              machine::UartVariant::U16550, machine::UartVariant::U16550A,
                                              machine::UartVariant::U16750};
constexpr std::uint16_t kDivisors[] = {1, 3, 6, 12, 96};

// Whether `part` is `whole` with some bytes left out.
bool selectionOf(const std::string& part, const std::string& whole) {
  std::size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return true;
}

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "driver_fuzz: %s\n", what);
  std::abort();
}

ComPortRecord& record(COM com) { return *static_cast<ComPortRecord*>(com); }

// ComGets, telling by the read position how many bytes it took: a received
// NUL looks like the end of the string.
std::string take(COM com, char* buffer, std::int16_t count, int terminator) {
  ComPortRecord& port = record(com);
  std::uint8_t* before = port.rxRead.load();
  ComGets(com, buffer, count, terminator);
  std::uint8_t* after = port.rxRead.load();
  if (before == nullptr) return {};
  const std::ptrdiff_t slots = port.rxEnd - port.rxStart;
  const std::ptrdiff_t moved = (after - before + slots) % slots;
  check(moved <= count && buffer[moved] == '\0', "ComGets moved more than its count or left no NUL");
  return std::string(buffer, static_cast<std::size_t>(moved));
}

std::string withoutFlowBytes(const std::string& bytes) {
  std::string kept;
  for (char c : bytes) {
    if (c != 0x11 && c != 0x13) kept += c;
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  boot::Description description;
  description.mode = machine::Mode::Sim;
  description.seed = input.byte();
  description.com[0].uart = kVariants[input.byte() % 5];
  description.com[0].line.kind = boot::LineSpec::Kind::None;
  boot::DescribedMachine pc(description);
  runtime::SimKernel& kernel = *pc.simKernel();

  const bool obeyRts = (input.byte() & 1) != 0;
  auto end = std::make_shared<FuzzEnd>(kernel, obeyRts);
  pc.cable(1, end);

  const std::uint16_t rxSize = static_cast<std::uint16_t>(2 + input.word() % 400);
  const std::uint16_t txSize = static_cast<std::uint16_t>(input.byte() % 64);
  const std::uint16_t divisor = kDivisors[input.byte() % 5];
  const int mode = input.byte() & 0xBF;
  const std::uint16_t threshold = static_cast<std::uint16_t>(2 + input.byte() % (rxSize + 8));
  const std::size_t blocksBefore = LiveBlocks();
  COM com = ComOpen(0x43F8, divisor, 3, rxSize, txSize);
  if (com == nullptr) return 0;
  ComHandshake(com, mode, threshold);

  std::string written;
  std::string read;
  bool rxFlushed = false;
  bool txFlushed = false;
  char buffer[512] = {};
  for (int step = 0; step < 300 && !input.empty(); ++step) {
    const std::uint8_t op = input.byte();
    switch (op % 9) {
      case 0:
      case 1: {  // the far end sends a few bytes
        const int count = 1 + input.byte() % 16;
        const Nanos gap = static_cast<Nanos>(input.byte() % 8) * 50 * runtime::kMicrosecond;
        for (int i = 0; i < count; ++i) end->send(input.byte(), gap);
        break;
      }
      case 2:
        end->setCts((op & 0x10) != 0);
        break;
      case 3: {
        // The direct path polls the UART for every character: keep it short.
        std::string text(1 + input.byte() % (txSize == 0 ? 4 : 20), '\0');
        for (char& c : text) c = static_cast<char>(1 + input.byte() % 255);
        const std::int16_t queued = ComPuts(com, text.c_str());
        check(queued >= 0 && static_cast<std::size_t>(queued) <= text.size(), "ComPuts counted more than it was given");
        written += text.substr(0, static_cast<std::size_t>(queued));
        check(ComLenTx(com) <= txSize, "ComLenTx beyond the queue size");
        break;
      }
      case 4: {
        const std::int16_t count = static_cast<std::int16_t>(1 + input.byte() % 255);
        read += take(com, buffer, count, input.byte());
        break;
      }
      case 5:
        ComRxScan(com, input.byte());
        break;
      case 6:
        if (op & 0x20) {
          ComFlushRx(com);
          rxFlushed = true;
        } else {
          ComFlushTx(com);
          txFlushed = true;
        }
        break;
      default:
        kernel.waitUntil(kernel.now() + static_cast<Nanos>(input.byte()) * 100 * runtime::kMicrosecond);
        break;
    }
  }
  // Drain: CTS on, the far end and the UART given time to finish, and the
  // queue emptied call by call (each ComGets stops at its terminator).
  end->setCts(true);
  auto drain = [&] {
    while (record(com).rxRead.load() != record(com).rxWrite.load()) read += take(com, buffer, 200, 0);
  };
  for (int round = 0; round < 3000 && !(end->idle() && ComLenTx(com) == 0); ++round) {
    kernel.waitUntil(kernel.now() + 10 * runtime::kMillisecond);
    drain();
  }
  // Long enough for a full 64-byte transmit FIFO to leave, and for the
  // receive FIFO's time-out of four characters, at the slowest rate.
  kernel.waitUntil(kernel.now() + runtime::kSecond);
  drain();

  // XON and XOFF may be flow control rather than data.
  const bool xonFlow = (mode & (HS_SENDXON | HS_OBEYXON)) != 0;
  const std::string sent = xonFlow ? withoutFlowBytes(end->sent) : end->sent;
  const std::string got = xonFlow ? withoutFlowBytes(read) : read;
  const std::string heard = xonFlow ? withoutFlowBytes(end->heard) : end->heard;
  const std::string put = xonFlow ? withoutFlowBytes(written) : written;
  check(selectionOf(got, sent), "read bytes the far end never sent, or out of order");
  check(selectionOf(heard, put), "the far end heard bytes never written, or out of order");
  // Room past the threshold for a 64-byte FIFO and a character in flight.
  const bool rtsHolds = (mode & HS_RTS) != 0 && obeyRts && threshold + 70 <= rxSize;
  if (rtsHolds && !rxFlushed && (mode & HS_OBEYXON) == 0) {
    check(end->idle(), "RTS never rose again for the rest of the bytes");
    check(got == sent, "received bytes lost under RTS flow control");
    check((record(com).status.load() & CS_RXOVER) == 0, "receive queue overrun under RTS flow control");
  }
  if (!txFlushed && (mode & HS_OBEYXON) == 0 && txSize != 0) check(heard == put, "written bytes never sent");
  ComClose(com);
  check(LiveBlocks() == blocksBefore, "ComClose kept blocks of the open");
  return 0;
}
