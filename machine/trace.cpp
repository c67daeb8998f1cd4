/*
 * Turns machine events into the text lines of the optional trace file. The header's inline
 * recorders hash an event first and call the write functions here only when a file is open;
 * lines() does both steps itself. Each line is assembled in a LineBuilder on the stack and handed
 * to write() within the same expression, since the text lives inside the builder.
 */
#include "machine/trace.h"

#include <stdexcept>
#include <string_view>

#include "runtime/bounded_input.h"

namespace machine {

using runtime::kSecond;

Trace::Trace(const std::string& path, runtime::LineWriter::Flush policy) {
  if (path.empty()) return;
  try {
    file_ = std::make_unique<runtime::LineWriter>(path, policy);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("trace=" + runtime::shownName(path) + ": " + error.what());
  }
}

Trace::~Trace() = default;

void Trace::flush() {
  if (file_ != nullptr) file_->flush();
}

namespace {

// Lines are built by hand: with a file, every port access is formatted.
class LineBuilder {
 public:
  explicit LineBuilder(Nanos when) {
    const auto seconds = static_cast<std::uint64_t>(when / kSecond);
    // Whole microseconds, rounded down as in the hash: 1234567890 ns gives 1 and 234567, and the
    // loop below places 67, 45, then 23, for "1.234567".
    auto micros = static_cast<std::uint32_t>((when % kSecond) / kMicrosecond);
    decimal(seconds);
    text_[length_++] = '.';
    // Six digits, two at a time.
    for (int pair = 2; pair >= 0; --pair) {
      const std::uint32_t two = micros % 100;
      micros /= 100;
      text_[length_ + 2 * pair] = static_cast<char>('0' + two / 10);
      text_[length_ + 2 * pair + 1] = static_cast<char>('0' + two % 10);
    }
    length_ += 6;
  }
  LineBuilder& word(const char* w) {
    text_[length_++] = ' ';
    while (*w != '\0') text_[length_++] = *w++;
    return *this;
  }
  // Takes the top digit first and drops bits above `digits`: 0x3f9 with 4 digits gives " 0x03f9".
  LineBuilder& hex(unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    text_[length_++] = ' ';
    text_[length_++] = '0';
    text_[length_++] = 'x';
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
      text_[length_++] = kDigits[(value >> shift) & 0xF];
    }
    return *this;
  }
  // One digit only, so `n` must stay within 0-9.
  LineBuilder& com(int n) {
    word("com");
    text_[length_++] = static_cast<char>('0' + n);
    return *this;
  }
  LineBuilder& flag(const char* name, bool on) {
    word(name);
    text_[length_++] = '=';
    text_[length_++] = on ? '1' : '0';
    return *this;
  }
  std::string_view finish() {
    text_[length_++] = '\n';
    return std::string_view(text_, length_);
  }

 private:
  void decimal(std::uint64_t value) {
    // The largest 64-bit value has 20 digits; the do-while still writes one for zero.
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) text_[length_++] = digits[--count];
  }

  // Appends are unchecked. The longest line, from lines(), takes 74 characters even with 20 digits
  // of seconds.
  char text_[128];
  std::size_t length_ = 0;
};

// Feeds the hash only, so moving a bit changes the hash of equal runs.
std::uint64_t lineBits(const platform::ModemOutputs& outputs, const platform::ModemInputs& inputs) {
  return (outputs.dtr ? 0x01u : 0u) | (outputs.rts ? 0x02u : 0u) | (inputs.cts ? 0x04u : 0u) |
         (inputs.dsr ? 0x08u : 0u) | (inputs.dcd ? 0x10u : 0u) | (inputs.ri ? 0x20u : 0u);
}

}  // namespace

// Needs an open file: callers come here only after record() returned true.
void Trace::write(std::string_view line) { file_->write(line); }

void Trace::writePort(Nanos when, const char* direction, std::uint16_t port, std::uint8_t value) {
  write(LineBuilder(when).word(direction).hex(port, 4).hex(value, 2).finish());
}

void Trace::writeInterrupt(Nanos when, int vector) {
  write(LineBuilder(when).word("int").hex(static_cast<unsigned>(vector & 0xFF), 2).finish());
}

void Trace::writeCharacter(Nanos when, int com, bool transmitted, std::uint8_t value) {
  write(LineBuilder(when).word(transmitted ? "tx" : "rx").com(com).hex(value, 2).finish());
}

void Trace::lines(Nanos when, int com, const platform::ModemOutputs& outputs,
                  const platform::ModemInputs& inputs) {
  // COM1 with all but ring on gives 0x1F01.
  const std::uint64_t fields = static_cast<std::uint64_t>(com) | lineBits(outputs, inputs) << 8;
  if (!record(when, Kind::Lines, fields)) return;
  write(LineBuilder(when)
            .word("lines")
            .com(com)
            .flag("dtr", outputs.dtr)
            .flag("rts", outputs.rts)
            .flag("cts", inputs.cts)
            .flag("dsr", inputs.dsr)
            .flag("dcd", inputs.dcd)
            .flag("ri", inputs.ri)
            .finish());
}

}  // namespace machine
