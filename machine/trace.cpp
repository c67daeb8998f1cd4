#include "machine/trace.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace machine {

Trace::Trace(const std::string& path) {
  if (path.empty()) return;
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) throw std::runtime_error("trace=" + path + ": " + std::strerror(errno));
  // Line-buffered, so that what led up to a crash or a kill is on disk.
  std::setvbuf(file_, nullptr, _IOLBF, 0);
}

Trace::~Trace() {
  if (file_ != nullptr) std::fclose(file_);
}

namespace {

// Every port access is traced, so lines are built by hand: this is on the
// simulation's hot path.
class LineBuilder {
 public:
  explicit LineBuilder(Nanos when) {
    const auto seconds = static_cast<std::uint64_t>(when / kSecond);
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
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) text_[length_++] = digits[--count];
  }

  char text_[128];
  std::size_t length_ = 0;
};

}  // namespace

std::uint64_t Trace::extend(std::uint64_t hash, std::string_view line) {
  for (std::size_t at = 0; at < line.size(); at += 8) {
    std::uint64_t word = 0;
    const std::size_t take = std::min<std::size_t>(8, line.size() - at);
    if (take == 8) {
      std::memcpy(&word, line.data() + at, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    } else {
      for (std::size_t i = 0; i < take; ++i) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(line[at + i])) << (8 * i);
      }
    }
    hash = (hash ^ word) * 0x100000001B3ull;
    hash ^= hash >> 32;
  }
  return hash;
}

void Trace::emit(std::string_view line) {
  hash_ = extend(hash_, line);
  if (file_ != nullptr) std::fwrite(line.data(), 1, line.size(), file_);
}

void Trace::portRead(Nanos when, std::uint16_t port, std::uint8_t value) {
  emit(LineBuilder(when).word("in").hex(port, 4).hex(value, 2).finish());
}

void Trace::portWrite(Nanos when, std::uint16_t port, std::uint8_t value) {
  emit(LineBuilder(when).word("out").hex(port, 4).hex(value, 2).finish());
}

void Trace::interrupt(Nanos when, int vector) {
  emit(LineBuilder(when).word("int").hex(static_cast<unsigned>(vector), 2).finish());
}

void Trace::character(Nanos when, int com, bool transmitted, std::uint8_t value) {
  emit(LineBuilder(when).word(transmitted ? "tx" : "rx").com(com).hex(value, 2).finish());
}

void Trace::lines(Nanos when, int com, const line::ModemOutputs& outputs,
                  const line::ModemInputs& inputs) {
  emit(LineBuilder(when)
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

std::uint64_t Trace::hash() const { return hash_; }

}  // namespace machine
