// comN=tty:PATH: a host serial device or pty at the far end of the cable.
//
// The device is put in raw mode and follows the rate and frame the driver
// programs into the UART, keeping its own until the driver sets one. The host does no flow control of its own: the
// driver does RTS/CTS through MCR and MSR, so MCR's DTR and RTS drive the
// device's lines and its CTS, DSR, DCD and RI feed MSR. Those inputs are
// cached, refreshed by a thread asleep in TIOCMIWAIT where the kernel driver
// has it and by polling where it has not, so an MSR read never costs an
// ioctl (on some USB adapters that is a USB round trip). A device without
// modem lines (a pty) reads CTS, DSR and DCD on. A hangup, an I/O error or
// an unplugged adapter drops the inputs and stops the data; the device's
// settings and lines are put back when the end goes. A device that refuses
// termios2 runs at the standard rate nearest to the UART's, with a note.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "line/host/host_io.h"
#include "line/host/stream_end.h"
#include "line/host/uucp_lock.h"

namespace line {

using platform::Framing;
using platform::ModemOutputs;
using platform::UartSide;

class HostTty final : public StreamEnd {
 public:
  // Takes a note for the user ("tty:PATH: what"), machine lock held.
  using Notes = std::function<void(const std::string& note)>;

  // Opens and claims the device: the UUCP lock unless `uucpLock` is false,
  // then a flock on the open device. Throws LineError ("tty:PATH: reason")
  // when it is missing, not permitted, busy, locked or not a working tty.
  HostTty(runtime::HostKernel& kernel, const std::string& path, HostIo& io = systemHostIo(),
          bool uucpLock = true, Notes notes = nullptr);
  // Machine lock not held.
  ~HostTty() override;

  void attach(UartSide& uart) override;
  void setModemOutputs(const ModemOutputs& outputs) override;
  void transmitCharacter(const Character& character) override;
  void framingChanged(const Framing& framing) override;

  bool hasModemLines() const { return hasLines_; }
  std::string goneForGood() const override;

  // Opens `path` anew each time it is called, for a line that reopens when
  // its device comes back. A pty is gone for good once its master closes:
  // its /dev/pts/N, when the number comes round again, is a new, foreign
  // pty and is refused, and an end opened so says, when it goes, that it
  // does not come back. A link is followed wherever it now leads.
  static std::function<std::unique_ptr<StreamEnd>()> opener(runtime::HostKernel& kernel,
                                                            std::string path, bool uucpLock,
                                                            Notes notes = nullptr);
  // A new pty whose master is this end; `slavePath` is what the other
  // program opens. Throws LineError.
  static std::unique_ptr<HostTty> createPty(runtime::HostKernel& kernel, std::string& slavePath,
                                            HostIo& io = systemHostIo());

 private:
  struct Opened;
  HostTty(runtime::HostKernel& kernel, HostIo& io, Opened&& opened, Notes notes);
  // `claim`: take the device for this program alone.
  static Opened open(HostIo& io, const std::string& path, bool claim, bool uucpLock);
  void watchModemLines();
  void refreshInputs();  // machine lock not held
  void onStreamEnded() override;
  void fromHost(const std::uint8_t* data, std::size_t size) override;
  void noteRate();

  const std::string path_;
  const Notes notes_;
  std::unique_ptr<UucpLock> lock_;  // released after the device is closed
  TtySettings saved_;
  int savedLines_ = 0;
  bool hasLines_ = false;
  bool ptyNode_ = false;  // opened by opener() as /dev/pts/N itself, not through a link
  std::optional<Framing> applied_;  // none until the driver sets one
  std::string rateNote_;  // a rate the device could not take, until a character goes at it
  std::optional<ModemOutputs> outputs_;  // as last driven

  std::mutex watchLock_;  // guards the two fields below
  std::condition_variable watchWake_;
  bool watchStopping_ = false;
  bool watchDone_ = false;
  std::thread watcher_;
  std::thread backstop_;  // wakes the watcher now and then
};

}  // namespace line
