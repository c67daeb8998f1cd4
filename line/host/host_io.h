// The host calls that the tty and TCP ends make, behind one indirection so
// that a test can make any of them fail, or fake a device that has modem
// lines (ptys have none). Each returns what the system call returns and
// leaves errno as it does.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <thread>

#include "platform/serial_line.h"

namespace line {

using platform::Framing;

// A tty's complete settings as the kernel holds them, kept to be put back.
struct TtySettings {
  alignas(8) unsigned char bytes[64] = {};
  bool plain = false;  // the C library's termios, from a device without termios2
};

// The standard (Bxxx) rate nearest to `baud`: what a device without termios2
// is set to.
unsigned standardRateNear(double baud);

class HostIo {
 public:
  virtual ~HostIo() = default;

  virtual int open(const char* path, int flags);
  virtual int close(int fd);
  virtual ssize_t read(int fd, void* data, std::size_t size);
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  // A socket's write: on a peer that has gone, EPIPE rather than a SIGPIPE
  // that would end the program.
  virtual ssize_t send(int fd, const void* data, std::size_t size);
  // flock(LOCK_EX | LOCK_NB): one program per device.
  virtual int lockExclusive(int fd);

  // Through termios2 where the device takes it, for any rate; where it
  // refuses it, through the C library's termios at the standard rate
  // nearest to the one asked for.
  virtual int saveSettings(int fd, TtySettings& settings);
  virtual int restoreSettings(int fd, const TtySettings& settings);
  // Raw mode, no flow control of the host's own, receiver on, modem lines
  // not a reason to hang up; the rate and frame left as they are.
  virtual int applyRawMode(int fd);
  // The same, with the rate and frame of `framing`.
  virtual int applyFraming(int fd, const Framing& framing);
  // The rate the device is set to, through termios2. A pty keeps the rate
  // the program at its other side set (the frame it forces to 8 bits
  // without parity).
  virtual int readRate(int fd, double& baud);
  // The TCGETS2 and TCSETS2 ioctls the four above make.
  virtual int termios2Call(int fd, unsigned long request, void* settings);

  // Modem lines as TIOCM_* bits.
  virtual int getModemLines(int fd, int& lines);
  virtual int raiseModemLines(int fd, int lines);
  virtual int lowerModemLines(int fd, int lines);
  // Sleeps until one of `lines` changes (TIOCMIWAIT); EINTR when woken by
  // interruptModemWait.
  virtual int waitModemChange(int fd, int lines);
  virtual void interruptModemWait(std::thread& waiter);
};

// The real calls.
HostIo& systemHostIo();

}  // namespace line
