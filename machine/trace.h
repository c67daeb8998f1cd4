// The machine's trace: one line per event, the time first (seconds since
// power-on, six decimals), then what happened:
//
//   out 0x03f9 0x01        a port write by the program
//   in 0x03fa 0xc2         a port read by the program
//   int 0x0c               an interrupt delivered, by vector
//   tx com1 0x59           a character leaving on a line, at its stop bit's end
//   rx com1 0x0a           a character arriving on a line, likewise
//   lines com1 dtr=1 rts=1 cts=1 dsr=1 dcd=1 ri=0
//                          any modem line change on the cable
//
// The hash of every line is kept whether or not a file is written: in
// simulation mode it is what proves that a seed replays exactly. It is taken
// over each line's content (the time in microseconds, the kind, its fields)
// rather than its text, so that a run without a file does not pay for
// formatting. Callers serialise: in host mode every event is recorded under
// the machine lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/line_writer.h"
#include "platform/serial_line.h"
#include "runtime/time.h"

namespace machine {

using runtime::Nanos;
using runtime::kMicrosecond;

class Trace {
 public:
  // Writes to `path`, no file when it is empty: each line as it happens
  // (host mode, where a user may follow the file), or a buffer-full at a
  // time (simulation, where a run writes thousands of lines a virtual
  // second). Throws std::runtime_error naming the path when it cannot be
  // created.
  Trace(const std::string& path, runtime::LineWriter::Flush policy);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Inline, as they come with every port access; only writing a line is not.
  void portRead(Nanos when, std::uint16_t port, std::uint8_t value) {
    if (record(when, Kind::In, port, value)) writePort(when, "in", port, value);
  }
  void portWrite(Nanos when, std::uint16_t port, std::uint8_t value) {
    if (record(when, Kind::Out, port, value)) writePort(when, "out", port, value);
  }
  // Inline too, as every character on a line comes here.
  void character(Nanos when, int com, bool transmitted, std::uint8_t value) {
    const Kind kind = transmitted ? Kind::Tx : Kind::Rx;
    if (record(when, kind, static_cast<std::uint64_t>(com) | std::uint64_t{value} << 8)) {
      writeCharacter(when, com, transmitted, value);
    }
  }
  // Inline as well: every interrupt delivered comes here.
  void interrupt(Nanos when, int vector) {
    if (record(when, Kind::Interrupt, static_cast<std::uint64_t>(vector & 0xFF))) {
      writeInterrupt(when, vector);
    }
  }
  void lines(Nanos when, int com, const platform::ModemOutputs& outputs,
             const platform::ModemInputs& inputs);

  // The hash of every line so far.
  std::uint64_t hash() const { return hash_; }
  // Puts every buffered line in the file.
  void flush();

 private:
  enum class Kind : std::uint8_t { In = 1, Out, Interrupt, Tx, Rx, Lines };
  static std::uint64_t mix(std::uint64_t hash, std::uint64_t word) {
    hash = (hash ^ word) * 0x100000001B3ull;
    return hash ^ (hash >> 32);
  }
  // Adds one line to the hash; true when it is also to be written.
  bool record(Nanos when, Kind kind, std::uint64_t fields) {
    hash_ = mix(hash_, static_cast<std::uint64_t>(when / kMicrosecond));
    hash_ = mix(hash_, static_cast<std::uint64_t>(kind) | fields << 8);
    return file_ != nullptr;
  }
  bool record(Nanos when, Kind kind, std::uint16_t port, std::uint8_t value) {
    return record(when, kind, std::uint64_t{port} | std::uint64_t{value} << 16);
  }
  void writePort(Nanos when, const char* direction, std::uint16_t port, std::uint8_t value);
  void writeCharacter(Nanos when, int com, bool transmitted, std::uint8_t value);
  void writeInterrupt(Nanos when, int vector);
  void write(std::string_view line);

  std::unique_ptr<runtime::LineWriter> file_;
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

}  // namespace machine
