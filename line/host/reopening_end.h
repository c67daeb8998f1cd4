// A host line that survives its device or peer going away: a USB adapter
// pulled out and put back, a device server restarting. While the line is
// gone the cable is dead (CTS, DSR and DCD off, nothing delivered either
// way), as a pulled cable would be; the program sees what it would see of
// that. In the background the line is opened again, after 0.1 s, then at
// doubling intervals up to 2 s, and once it is back it gets the last rate,
// frame and modem lines the UART drove.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "line/host/host_io.h"
#include "line/host/stream_end.h"
#include "platform/serial_line.h"
#include "runtime/host_kernel.h"

namespace line {

using platform::ModemOutputs;

class ReopeningEnd final : public End, private UartSide {
 public:
  // Opens the line (a tty, a TCP connection...); throws LineError.
  using Opener = std::function<std::unique_ptr<StreamEnd>()>;
  // Takes a note: the line has gone, or is back. Called on a thread of the
  // end's own, without the machine lock.
  using Notes = std::function<void(const std::string& note)>;
  struct Backoff {
    std::chrono::milliseconds first{100};
    std::chrono::milliseconds longest{2000};
  };

  // Opens the line once now: a LineError from `open` refuses it at start.
  // `name` is the line as the machine description gives it ("tty:PATH").
  ReopeningEnd(runtime::HostKernel& kernel, std::string name, Opener open, Notes notes,
               Backoff backoff);
  ReopeningEnd(runtime::HostKernel& kernel, std::string name, Opener open, Notes notes)
      : ReopeningEnd(kernel, std::move(name), std::move(open), std::move(notes), Backoff{}) {}
  // Machine lock not held.
  ~ReopeningEnd() override;

  // Set before attach. When the end goes, a line that was up after the
  // UART was first programmed, and whose CTS never came on meanwhile, so
  // that nothing was sent, says so in a note with `remedy` (what to change,
  // "wire the cable's CTS"): a driver that waits for CTS otherwise fails
  // with no word of why.
  void sayWhenCtsNeverCame(std::string remedy) { ctsRemedy_ = std::move(remedy); }
  // Set before attach, on the poller's side of a line (the UART sends
  // requests, the far end answers each with a line ended by LF): the note
  // of an outage says what it cut short, a reply or an unanswered request.
  void sayWhatWasInFlight() { sayInFlight_ = true; }

  void attach(UartSide& uart) override;
  void transmitCharacter(const Character& character) override;
  void setModemOutputs(const ModemOutputs& outputs) override;
  void framingChanged(const Framing& framing) override;

 private:
  // What the line in use delivers. What the host had received before the
  // line went still reaches the UART, at the wire's pace: it was on the
  // wire before the cable was cut.
  void receiveCharacter(const Character& character) override;
  std::size_t arrivalsAhead() override;
  std::size_t withdrawArrivals(runtime::Nanos after) override;
  runtime::Nanos quietUntil() override;
  void setModemInputs(const ModemInputs& inputs) override;
  bool receiverFull() const override;

  void listen(StreamEnd& end);
  // What the outage cut short, for its note (machine lock held): " 5 bytes
  // into a reply ("+17.8"), the rest lost", or nothing.
  std::string inFlight(const StreamEnd& end) const;
  void reopen();
  // Waits until what the gone line holds has reached the UART; false when
  // the end is being taken down.
  bool drain();
  // Waits `delay`; false when the end is being taken down.
  bool pause(std::chrono::milliseconds delay);
  void install(std::unique_ptr<StreamEnd> end);  // machine lock not held

  runtime::HostKernel& kernel_;
  const std::string name_;
  const Opener open_;
  const Notes notes_;
  const Backoff backoff_;

  // Guarded by the machine lock.
  std::unique_ptr<StreamEnd> line_;
  UartSide* uart_ = nullptr;
  bool dead_ = false;
  std::optional<Framing> framing_;
  std::optional<ModemOutputs> outputs_;
  std::string ctsRemedy_;
  bool sayInFlight_ = false;
  // The exchange in flight, for the notes of an outage: what the UART sent
  // since it last heard anything, what it has heard since (the first
  // kShownBytes of each, and how many), and what it sent into a dead cable.
  struct Bytes {
    std::string shown;
    std::size_t count = 0;
    void add(std::uint8_t value);
    void clear() { *this = Bytes{}; }
  };
  Bytes sent_;
  Bytes heard_;
  Bytes lost_;
  char lastHeard_ = 0;
  // Since the UART was first programmed: whether the line was up, CTS came
  // on, a character was sent.
  bool upSinceProgrammed_ = false;
  bool ctsSinceProgrammed_ = false;
  bool sentSinceProgrammed_ = false;
  bool cts_ = false;  // as the UART sees it

  std::mutex lock_;  // guards the three fields below; taken after the machine lock
  std::condition_variable wake_;
  struct Gone {
    std::string reason;   // "hung up", with what was in flight
    std::string forGood;  // why it will not come back, if it will not
  };
  std::optional<Gone> gone_;  // until the reopener takes it
  bool stopping_ = false;
  bool reopenerDone_ = false;
  std::thread reopener_;
};

}  // namespace line
