// The wire view: a value change dump (IEEE 1364 VCD, timescale 1 ns) of
// every COM port's pins and registers, the 8259A and the CPU's interrupt
// state, for logic-analyser tools (GTKWave, PulseView, sigrok's decoders).
//
// Scopes com1..com4 (ports with a UART), pic and cpu. TXD and RXD are drawn
// bit by bit at the framing each character was sent with. Devices report
// their state after each change; a character's bits are reported when it
// starts (transmit: they lie ahead) or when it is received (they lie
// behind), so changes are kept in time order per stream and merged into the
// file a window behind the machine's time. Off unless a path is given: the
// devices then hold a null pointer and pay one branch.
//
// The wire file is the same dump with the 1-bit signals only (the lines and
// the interrupt lines): tools that stop at the first vector value read it
// as it is.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/line_writer.h"
#include "platform/serial_line.h"
#include "runtime/kernel.h"

namespace machine {

using runtime::Kernel;
using runtime::Nanos;

// What the wave shows of one UART at a moment.
struct UartPins {
  std::uint8_t ier = 0;
  std::uint8_t iir = 0;  // as a read would return it now
  std::uint8_t lcr = 0;
  std::uint8_t mcr = 0;
  std::uint8_t lsr = 0;  // as a read would return it now
  std::uint8_t rxFill = 0;
  std::uint8_t txFill = 0;
  std::uint16_t divisor = 0;
  bool rts = false;  // the connector's pins, as driven or seen
  bool dtr = false;
  bool cts = false;
  bool dsr = false;
  bool dcd = false;
  bool ri = false;
  bool out1 = false;
  bool out2 = false;
  bool intrpt = false;  // the chip's interrupt output, before OUT2's gate
  bool operator==(const UartPins&) const = default;
};

class Wave {
 public:
  // Creates `path` (the whole dump) and `wirePath` (its 1-bit signals),
  // either of which may be empty for none, and writes their headers: the
  // date, `version` (the program's version line), and the machine
  // `description` as a comment. `ports[i]`: COM(i+1) has a UART. Throws
  // std::runtime_error naming the item and path when one cannot be created.
  Wave(const std::string& path, const std::string& wirePath, Kernel& kernel, const std::array<bool, 4>& ports,
       const std::string& version, const std::string& description);
  // Writes what has happened up to now.
  ~Wave();
  Wave(const Wave&) = delete;
  Wave& operator=(const Wave&) = delete;

  // COMn's state, now.
  void uart(int com, const UartPins& pins);
  // COMn's receiver took in a character that ended at `end`: its FIFO
  // level and LSR from then on.
  void uartReceived(int com, const UartPins& pins, Nanos end);
  // A character leaves COMn's shift register at `start`.
  void transmitStarted(int com, Nanos start, std::uint8_t value, const platform::Framing& framing);
  // A character has reached COMn's receiver; its stop bit ended at `end`.
  void received(int com, Nanos end, const platform::Character& character);
  // The 8259A: IR input levels, INT output, mask, in service.
  void pic(std::uint8_t levels, bool interrupt, std::uint8_t imr, std::uint8_t isr);
  void interruptFlag(bool set);
  // A handler starts (its vector) or returns (-1).
  void handler(int vector);

  // Writes everything up to now and puts it on disk: for a run that ends
  // without taking the machine down.
  void flush();

 private:
  struct Event {
    Nanos time;
    std::uint32_t value;
    std::uint16_t signal;
  };
  // Changes in time order; merged with the other streams as they are written.
  struct Stream {
    std::vector<Event> events;
    std::size_t head = 0;
    Nanos last = 0;
  };
  struct Signal {
    char id[4];  // a few hundred signals at most: two characters
    std::size_t idLength;
    int width = 1;
    bool everyChange = false;  // written even when the value repeats
  };
  // One file: the whole dump, or the wire's 1-bit signals.
  struct Output {
    std::unique_ptr<runtime::LineWriter> file;
    std::vector<char> out;  // changes formatted, not yet handed to the file
    std::size_t outLength = 0;
    Nanos fileTime = -1;  // the last time stamp written
  };
  // The definitions of both files, built side by side.
  struct Header {
    std::string all;
    std::string wire;
    void add(const std::string& text) {
      all += text;
      wire += text;
    }
  };
  static constexpr std::uint32_t kHighImpedance = 0xFFFFFFFFu;

  static Output open(const std::string& item, const std::string& path);
  int addSignal(Header& header, const char* name, int width, bool everyChange = false);
  void writeHeader(const std::array<bool, 4>& ports, const std::string& version,
                   const std::string& description);
  // A state change at `time` on `stream`, unless it repeats.
  void state(Stream& stream, Nanos time, int signal, std::uint32_t value);
  void push(Stream& stream, Nanos time, int signal, std::uint32_t value);
  void bits(Stream& stream, int signal, Nanos start, const platform::Character& character);
  void maybeFlush(Nanos now);
  void writeUpTo(Nanos until);
  void writeChange(const Event& event);
  void append(Output& output, const Event& event, const Signal& signal);
  void endAt(Output& output, Nanos now);
  void drain();  // the output buffers to the files
  std::size_t timeStamp(std::uint64_t time, char* text);

  Kernel& kernel_;
  const bool threaded_;
  std::mutex mutex_;  // host mode: devices, program and interrupt threads report
  Output all_;
  Output wire_;
  std::uint64_t stampBase_ = 0;  // the millisecond of the last time stamp, in ns
  char stampHighText_[24] = {};  // its digits above the last six
  std::size_t stampHighLength_ = 0;  // 0: to be made

  std::vector<Signal> signals_;
  std::vector<std::uint32_t> pushed_;  // each signal's last value put on a stream
  std::vector<Nanos> pushedAt_;        // and when
  struct PortSignals {
    int txd = -1, rxd = -1, rts, dtr, cts, dsr, dcd, ri, out1, out2, intrpt;
    int ier, iir, lcr, mcr, lsr, rxFifo, txFifo, divisor;
  };
  std::array<PortSignals, 4> ports_{};
  std::array<UartPins, 4> lastPins_{};
  std::array<int, 8> ir_{};
  int int_ = 0, imr_ = 0, isr_ = 0;
  int if_ = 0, inHandler_ = 0, handler_ = 0;

  Stream states_;
  std::array<Stream, 4> txd_;
  std::array<Stream, 4> rxd_;
  std::array<Stream, 4> received_;  // FIFO level and LSR as characters end
  Nanos writtenUpTo_ = 0;  // changes before this are on file
  Nanos nextFlush_ = 0;
  Nanos window_ = 0;  // how far behind the machine's time writing stays
};

}  // namespace machine
