#include "machine/wave.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "runtime/bounded_input.h"

namespace machine {

using runtime::kSecond;

namespace {

// Writing stays this far behind the machine's time, plus twice the longest
// character seen: a received character's bits lie up to one character time
// behind the moment it is reported, and the receiver may take it in late.
constexpr Nanos kBaseWindow = kSecond;
constexpr Nanos kFlushPeriod = kSecond / 4;
constexpr std::size_t kBufferBytes = 16 * 1024;  // handed to the file's own buffer
constexpr std::uint8_t kLcrBreak = 0x40;

// Short identifiers from the printable range, as the format allows.
std::string identifier(std::size_t index) {
  std::string id;
  do {
    id += static_cast<char>('!' + index % 94);
    index /= 94;
  } while (index != 0);
  return id;
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local);
  return text;
}

// The header's free text must not end its section early; a line's own
// line end is the header's.
std::string headerText(std::string text) {
  for (char& c : text) {
    if (c == '$') c = '?';
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::uint32_t parityBit(std::uint8_t data, platform::Parity parity) {
  const bool odd = (std::popcount(data) & 1) != 0;
  switch (parity) {
    case platform::Parity::Odd:
      return odd ? 0 : 1;
    case platform::Parity::Even:
      return odd ? 1 : 0;
    case platform::Parity::Mark:
      return 1;
    default:  // Space
      return 0;
  }
}

}  // namespace

Wave::Wave(const std::string& path, const std::string& wirePath, Kernel& kernel, const std::array<bool, 4>& ports,
           const std::string& version, const std::string& description)
    : kernel_(kernel), threaded_(!kernel.simulated()), window_(kBaseWindow) {
  if (!path.empty()) all_ = open("wave", path);
  if (!wirePath.empty()) wire_ = open("wire", wirePath);
  writeHeader(ports, version, description);
  nextFlush_ = kFlushPeriod;
}

Wave::~Wave() { flush(); }

Wave::Output Wave::open(const std::string& item, const std::string& path) {
  Output output;
  try {
    output.file = std::make_unique<runtime::LineWriter>(path, runtime::LineWriter::Flush::WhenFull);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(item + "=" + runtime::shownName(path) + ": " + error.what());
  }
  output.out.resize(kBufferBytes);
  return output;
}

int Wave::addSignal(Header& header, const char* name, int width, bool everyChange) {
  const int index = static_cast<int>(signals_.size());
  const std::string id = identifier(signals_.size());
  Signal signal{};
  std::memcpy(signal.id, id.data(), id.size());
  signal.idLength = id.size();
  signal.width = width;
  signal.everyChange = everyChange;
  const std::string definition = "$var wire " + std::to_string(width) + " " + id + " " + name + " $end\n";
  header.all += definition;
  if (width == 1) header.wire += definition;
  signals_.push_back(signal);
  return index;
}

void Wave::writeHeader(const std::array<bool, 4>& ports, const std::string& version,
                       const std::string& description) {
  Header text;
  text.add("$date\n  " + today() + "\n$end\n");
  text.add("$version\n  " + headerText(version) + "\n$end\n");
  text.add("$comment\n  K450_MACHINE=" + headerText(description) + "\n  times: ");
  text.add(threaded_ ? "real time since power-on" : "virtual time since power-on");
  text.wire += "\n  the wire: the 1-bit signals of the wave";
  text.add("\n$end\n$timescale 1 ns $end\n");
  // COM ports first: tools that ignore scopes take the first signal of a name.
  for (int i = 0; i < 4; ++i) {
    if (!ports[static_cast<std::size_t>(i)]) continue;
    PortSignals& p = ports_[static_cast<std::size_t>(i)];
    text.add("$scope module com" + std::to_string(i + 1) + " $end\n");
    p.txd = addSignal(text, "txd", 1);
    p.rxd = addSignal(text, "rxd", 1);
    p.rts = addSignal(text, "rts", 1);
    p.dtr = addSignal(text, "dtr", 1);
    p.cts = addSignal(text, "cts", 1);
    p.dsr = addSignal(text, "dsr", 1);
    p.dcd = addSignal(text, "dcd", 1);
    p.ri = addSignal(text, "ri", 1);
    p.out1 = addSignal(text, "out1", 1);
    p.out2 = addSignal(text, "out2", 1);
    p.intrpt = addSignal(text, "intrpt", 1);
    p.ier = addSignal(text, "ier", 8);
    p.iir = addSignal(text, "iir", 8);
    p.lcr = addSignal(text, "lcr", 8);
    p.mcr = addSignal(text, "mcr", 8);
    p.lsr = addSignal(text, "lsr", 8);
    p.rxFifo = addSignal(text, "rx_fifo", 7);
    p.txFifo = addSignal(text, "tx_fifo", 7);
    p.divisor = addSignal(text, "divisor", 16);
    text.add("$upscope $end\n");
  }
  text.add("$scope module pic $end\n");
  for (int irq = 0; irq < 8; ++irq) {
    const std::string name = "ir" + std::to_string(irq);
    ir_[static_cast<std::size_t>(irq)] = addSignal(text, name.c_str(), 1);
  }
  int_ = addSignal(text, "int", 1);
  imr_ = addSignal(text, "imr", 8);
  isr_ = addSignal(text, "isr", 8);
  text.add("$upscope $end\n$scope module cpu $end\n");
  if_ = addSignal(text, "if", 1);
  inHandler_ = addSignal(text, "in_handler", 1, true);
  handler_ = addSignal(text, "handler", 8, true);
  text.add("$upscope $end\n$enddefinitions $end\n");

  // Power-on: lines idle (marking), the interrupt flag set, no handler.
  pushed_.assign(signals_.size(), 0);
  pushedAt_.assign(signals_.size(), 0);
  for (const PortSignals& p : ports_) {
    if (p.txd < 0) continue;
    pushed_[static_cast<std::size_t>(p.txd)] = 1;
    pushed_[static_cast<std::size_t>(p.rxd)] = 1;
  }
  pushed_[static_cast<std::size_t>(if_)] = 1;
  pushed_[static_cast<std::size_t>(handler_)] = kHighImpedance;
  text.add("#0\n$dumpvars\n");
  for (Output* output : {&all_, &wire_}) {
    if (output->file == nullptr) continue;
    output->file->write(output == &all_ ? text.all : text.wire);
    output->fileTime = 0;
  }
  for (std::size_t s = 0; s < signals_.size(); ++s) {
    writeChange(Event{0, pushed_[s], static_cast<std::uint16_t>(s)});
  }
  drain();
  for (Output* output : {&all_, &wire_}) {
    if (output->file != nullptr) output->file->write("$end\n");
  }
}

// ---- Reports ---------------------------------------------------------------

void Wave::uart(int com, const UartPins& pins) {
  auto guard = threaded_ ? std::unique_lock(mutex_) : std::unique_lock<std::mutex>();
  // Most reports follow an access that changed nothing.
  UartPins& last = lastPins_[static_cast<std::size_t>(com - 1)];
  if (pins == last) return;
  last = pins;
  const Nanos now = kernel_.now();
  const PortSignals& p = ports_[static_cast<std::size_t>(com - 1)];
  const std::uint32_t lcrBefore = pushed_[static_cast<std::size_t>(p.lcr)];
  if (((lcrBefore ^ pins.lcr) & kLcrBreak) != 0) {
    // A break holds TXD spacing for as long as LCR asks.
    push(txd_[static_cast<std::size_t>(com - 1)], now, p.txd, (pins.lcr & kLcrBreak) != 0 ? 0 : 1);
  }
  state(states_, now, p.rts, pins.rts);
  state(states_, now, p.dtr, pins.dtr);
  state(states_, now, p.cts, pins.cts);
  state(states_, now, p.dsr, pins.dsr);
  state(states_, now, p.dcd, pins.dcd);
  state(states_, now, p.ri, pins.ri);
  state(states_, now, p.out1, pins.out1);
  state(states_, now, p.out2, pins.out2);
  state(states_, now, p.intrpt, pins.intrpt);
  state(states_, now, p.ier, pins.ier);
  state(states_, now, p.iir, pins.iir);
  state(states_, now, p.lcr, pins.lcr);
  state(states_, now, p.mcr, pins.mcr);
  state(states_, now, p.lsr, pins.lsr);
  state(states_, now, p.rxFifo, pins.rxFill);
  state(states_, now, p.txFifo, pins.txFill);
  state(states_, now, p.divisor, pins.divisor);
  maybeFlush(now);
}

void Wave::uartReceived(int com, const UartPins& pins, Nanos end) {
  auto guard = threaded_ ? std::unique_lock(mutex_) : std::unique_lock<std::mutex>();
  const PortSignals& p = ports_[static_cast<std::size_t>(com - 1)];
  // On a stream of their own, which runs behind the machine's time (and
  // apart from RXD's bits: a late host hands several characters over at
  // once); never before a change of these two already reported (an access
  // may have seen the FIFO after the character ended and before it came).
  Stream& stream = received_[static_cast<std::size_t>(com - 1)];
  const Nanos when = std::max({end, pushedAt_[static_cast<std::size_t>(p.lsr)],
                               pushedAt_[static_cast<std::size_t>(p.rxFifo)]});
  state(stream, when, p.lsr, pins.lsr);
  state(stream, when, p.rxFifo, pins.rxFill);
  UartPins& last = lastPins_[static_cast<std::size_t>(com - 1)];
  last.lsr = pins.lsr;
  last.rxFill = pins.rxFill;
}

void Wave::transmitStarted(int com, Nanos start, std::uint8_t value, const platform::Framing& framing) {
  auto guard = threaded_ ? std::unique_lock(mutex_) : std::unique_lock<std::mutex>();
  platform::Character character;
  character.value = value;
  character.framing = framing;
  const PortSignals& p = ports_[static_cast<std::size_t>(com - 1)];
  // Under a break the pin stays spacing; the character is lost in it.
  if ((pushed_[static_cast<std::size_t>(p.lcr)] & kLcrBreak) != 0) return;
  bits(txd_[static_cast<std::size_t>(com - 1)], p.txd, start, character);
}

void Wave::received(int com, Nanos end, const platform::Character& character) {
  auto guard = threaded_ ? std::unique_lock(mutex_) : std::unique_lock<std::mutex>();
  const PortSignals& p = ports_[static_cast<std::size_t>(com - 1)];
  bits(rxd_[static_cast<std::size_t>(com - 1)], p.rxd, end - character.framing.characterTime(),
       character);
}

void Wave::pic(std::uint8_t levels, bool interrupt, std::uint8_t imr, std::uint8_t isr) {
  auto guard = threaded_ ? std::unique_lock(mutex_) : std::unique_lock<std::mutex>();
  const Nanos now = kernel_.now();
  for (int irq = 0; irq < 8; ++irq) state(states_, now, ir_[static_cast<std::size_t>(irq)], (levels >> irq) & 1u);
  state(states_, now, int_, interrupt);
  state(states_, now, imr_, imr);
  state(states_, now, isr_, isr);
  maybeFlush(now);
}

void Wave::interruptFlag(bool set) {
  auto guard = threaded_ ? std::unique_lock(mutex_) : std::unique_lock<std::mutex>();
  const Nanos now = kernel_.now();
  state(states_, now, if_, set);
  maybeFlush(now);
}

void Wave::handler(int vector) {
  auto guard = threaded_ ? std::unique_lock(mutex_) : std::unique_lock<std::mutex>();
  const Nanos now = kernel_.now();
  state(states_, now, inHandler_, vector >= 0 ? 1 : 0);
  state(states_, now, handler_, vector >= 0 ? static_cast<std::uint32_t>(vector & 0xFF) : kHighImpedance);
  maybeFlush(now);
}

void Wave::flush() {
  auto guard = threaded_ ? std::unique_lock(mutex_) : std::unique_lock<std::mutex>();
  const Nanos now = kernel_.now();
  writeUpTo(now);
  for (Output* output : {&all_, &wire_}) {
    if (output->file != nullptr) endAt(*output, now);
  }
}

// The run's end, so that viewers show the last values up to it.
void Wave::endAt(Output& output, Nanos now) {
  if (output.fileTime < now) {
    if (output.out.size() - output.outLength < 64) {
      output.file->write(std::string_view(output.out.data(), output.outLength));
      output.outLength = 0;
    }
    char* text = output.out.data() + output.outLength;
    text[0] = '#';
    const std::size_t length = 1 + timeStamp(static_cast<std::uint64_t>(now), text + 1);
    text[length] = '\n';
    output.outLength += length + 1;
  }
  output.fileTime = now;
  output.file->write(std::string_view(output.out.data(), output.outLength));
  output.outLength = 0;
  output.file->flush();
}

// ---- Streams ---------------------------------------------------------------

void Wave::state(Stream& stream, Nanos time, int signal, std::uint32_t value) {
  const auto s = static_cast<std::size_t>(signal);
  if (pushed_[s] == value && !signals_[s].everyChange) return;
  push(stream, time, signal, value);
}

void Wave::push(Stream& stream, Nanos time, int signal, std::uint32_t value) {
  // Each stream is kept in order; what comes too late for the file is drawn
  // at the earliest time still open.
  if (time < stream.last) time = stream.last;
  if (time < writtenUpTo_) time = writtenUpTo_;
  stream.last = time;
  stream.events.push_back(Event{time, value, static_cast<std::uint16_t>(signal)});
  pushed_[static_cast<std::size_t>(signal)] = value;
  pushedAt_[static_cast<std::size_t>(signal)] = time;
}

// Start bit, data bits from the least significant, parity, stop bits; a
// break is spacing for the whole character, a framing error a spacing stop
// bit.
void Wave::bits(Stream& stream, int signal, Nanos start, const platform::Character& character) {
  const platform::Framing& framing = character.framing;
  const Nanos length = framing.characterTime();
  window_ = std::max(window_, kBaseWindow + 2 * length);
  const double bitTime = 1e9 / framing.baud;
  const auto at = [&](int bit) { return start + static_cast<Nanos>(bit * bitTime + 0.5); };
  const auto level = [&](Nanos time, std::uint32_t value) {
    if (pushed_[static_cast<std::size_t>(signal)] != value) push(stream, time, signal, value);
  };
  if (character.lineBreak) {
    level(start, 0);
    level(start + length, 1);
    return;
  }
  const auto data = static_cast<std::uint8_t>(character.value & ((1u << framing.dataBits) - 1));
  int bit = 0;
  level(at(bit++), 0);
  for (int i = 0; i < framing.dataBits; ++i) level(at(bit++), (data >> i) & 1u);
  if (framing.parity != platform::Parity::None) level(at(bit++), parityBit(data, framing.parity));
  level(at(bit), character.framingError ? 0 : 1);
  level(start + length, 1);
}

void Wave::maybeFlush(Nanos now) {
  if (now < nextFlush_) return;
  nextFlush_ = now + kFlushPeriod;
  if (now > window_) writeUpTo(now - window_);
}

void Wave::writeUpTo(Nanos until) {
  std::array<Stream*, 13> streams{};
  std::array<Nanos, 13> next{};  // each stream's first time not yet written
  std::size_t count = 0;
  const auto consider = [&](Stream& stream) {
    if (stream.head < stream.events.size()) streams[count++] = &stream;
  };
  consider(states_);
  for (Stream& stream : txd_) consider(stream);
  for (Stream& stream : rxd_) consider(stream);
  for (Stream& stream : received_) consider(stream);
  for (std::size_t i = 0; i < count; ++i) next[i] = streams[i]->events[streams[i]->head].time;
  while (count > 0) {
    std::size_t first = 0;
    for (std::size_t i = 1; i < count; ++i) {
      if (next[i] < next[first]) first = i;
    }
    if (next[first] > until) break;
    Stream& stream = *streams[first];
    // The whole run of this stream's changes up to the next stream's.
    Nanos bound = until;
    for (std::size_t i = 0; i < count; ++i) {
      if (i != first && next[i] < bound) bound = next[i];
    }
    const std::size_t size = stream.events.size();
    std::size_t head = stream.head;
    do {
      writeChange(stream.events[head]);
      ++head;
    } while (head < size && stream.events[head].time <= bound);
    stream.head = head;
    if (head == size) {
      stream.events.clear();
      stream.head = 0;
      --count;
      streams[first] = streams[count];
      next[first] = next[count];
    } else {
      next[first] = stream.events[head].time;
    }
  }
  // What is written is dropped once it is most of a stream, so that each
  // change is moved about once.
  for (std::size_t i = 0; i < count; ++i) {
    Stream& stream = *streams[i];
    if (stream.head < stream.events.size() / 2) continue;
    stream.events.erase(stream.events.begin(),
                        stream.events.begin() + static_cast<std::ptrdiff_t>(stream.head));
    stream.head = 0;
  }
  writtenUpTo_ = std::max(writtenUpTo_, until);
}

// Inline in its one caller: most of a wave's cost is in here.
[[gnu::always_inline]] inline void Wave::append(Output& output, const Event& event, const Signal& signal) {
  // The longest change: a time stamp, a 16-bit vector and an identifier,
  // and the time stamp's fixed-size copy.
  if (output.out.size() - output.outLength < 64) {
    output.file->write(std::string_view(output.out.data(), output.outLength));
    output.outLength = 0;
  }
  char* text = output.out.data() + output.outLength;
  std::size_t length = 0;
  if (event.time != output.fileTime) {
    output.fileTime = event.time;
    text[length++] = '#';
    length += timeStamp(static_cast<std::uint64_t>(event.time), text + length);
    text[length++] = '\n';
  }
  if (signal.width == 1) {
    text[length++] = event.value != 0 ? '1' : '0';
  } else {
    text[length++] = 'b';
    if (event.value == kHighImpedance) {
      text[length++] = 'z';
    } else {
      int top = signal.width - 1;
      while (top > 0 && ((event.value >> top) & 1u) == 0) --top;
      for (int bit = top; bit >= 0; --bit) text[length++] = ((event.value >> bit) & 1u) != 0 ? '1' : '0';
    }
    text[length++] = ' ';
  }
  for (std::size_t i = 0; i < signal.idLength; ++i) text[length++] = signal.id[i];
  text[length++] = '\n';
  output.outLength += length;
}

void Wave::writeChange(const Event& event) {
  const Signal& signal = signals_[static_cast<std::size_t>(event.signal)];
  if (all_.file != nullptr) append(all_, event, signal);
  if (wire_.file != nullptr && signal.width == 1) append(wire_, event, signal);
}

// Time stamps are most of the file and come in order: the digits above the
// last six change seldom and are kept; the last six go two at a time.
std::size_t Wave::timeStamp(std::uint64_t time, char* text) {
  static constexpr char kPairs[] =
      "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
      "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
  // Mostly within the millisecond of the one before: no division.
  if (time - stampBase_ >= 1000000 || time < stampBase_) {
    stampBase_ = time - time % 1000000;
    stampHighLength_ = 0;
  }
  const std::uint64_t high = stampBase_ / 1000000;
  auto low = static_cast<std::uint32_t>(time - stampBase_);
  if (high == 0) {
    // Below a millisecond, no leading zeros.
    char digits[8];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + low % 10);
      low /= 10;
    } while (low != 0);
    for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
    return static_cast<std::size_t>(count);
  }
  if (stampHighLength_ == 0) {
    char digits[24];
    int count = 0;
    std::uint64_t rest = high;
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    for (int i = 0; i < count; ++i) stampHighText_[i] = digits[count - 1 - i];
    stampHighLength_ = static_cast<std::size_t>(count);
  }
  // A fixed-size copy: the buffer always has the room.
  std::memcpy(text, stampHighText_, sizeof stampHighText_);
  char* digits = text + stampHighLength_;
  for (int pair = 2; pair >= 0; --pair) {
    const std::uint32_t two = low % 100;
    low /= 100;
    digits[2 * pair] = kPairs[2 * two];
    digits[2 * pair + 1] = kPairs[2 * two + 1];
  }
  return stampHighLength_ + 6;
}

void Wave::drain() {
  for (Output* output : {&all_, &wire_}) {
    if (output->file == nullptr) continue;
    output->file->write(std::string_view(output->out.data(), output->outLength));
    output->outLength = 0;
  }
}

}  // namespace machine
