// termios2 lives in <asm/termbits.h>, which clashes with glibc's <termios.h>:
// everything that touches it is in this file, the C library's half in
// termios_plain.cpp. termios2 is what lets a rate that is no Bxxxx constant
// (115200 / 7, say) reach the device; a device that refuses it is set
// through the C library's calls instead.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "line/host/host_io.h"
#include "line/host/termios_plain.h"

namespace line {

namespace {

static_assert(sizeof(termios2) <= sizeof(TtySettings::bytes));

// How a tty without termios2 says so.
bool refused(int error) { return error == ENOTTY || error == EINVAL; }

TermiosFlags flagsOf(const termios2& t) { return {t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag}; }

void setFlags(termios2& t, const TermiosFlags& flags) {
  t.c_iflag = flags.iflag;
  t.c_oflag = flags.oflag;
  t.c_cflag = flags.cflag;
  t.c_lflag = flags.lflag;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

}  // namespace

int HostIo::termios2Call(int fd, unsigned long request, void* settings) {
  return ::ioctl(fd, request, settings);
}

int HostIo::saveSettings(int fd, TtySettings& settings) {
  termios2 t;
  if (termios2Call(fd, TCGETS2, &t) == 0) {
    std::memcpy(settings.bytes, &t, sizeof t);
    settings.plain = false;
    return 0;
  }
  if (!refused(errno)) return -1;
  settings.plain = true;
  return savePlainSettings(fd, settings);
}

int HostIo::restoreSettings(int fd, const TtySettings& settings) {
  if (settings.plain) return restorePlainSettings(fd, settings);
  termios2 t;
  std::memcpy(&t, settings.bytes, sizeof t);
  return termios2Call(fd, TCSETS2, &t);
}

int HostIo::applyRawMode(int fd) {
  termios2 t;
  if (termios2Call(fd, TCGETS2, &t) != 0) return refused(errno) ? applyPlainRawMode(fd) : -1;
  TermiosFlags flags = flagsOf(t);
  makeRaw(flags);
  setFlags(t, flags);
  return termios2Call(fd, TCSETS2, &t);
}

int HostIo::readRate(int fd, double& baud) {
  termios2 t;
  if (termios2Call(fd, TCGETS2, &t) != 0) return -1;
  baud = t.c_ospeed;
  return 0;
}

int HostIo::applyFraming(int fd, const Framing& framing) {
  termios2 t;
  if (termios2Call(fd, TCGETS2, &t) != 0) {
    return refused(errno) ? applyPlainFraming(fd, framing) : -1;
  }
  TermiosFlags flags = flagsOf(t);
  makeRaw(flags);
  setFrame(flags, framing);
  setFlags(t, flags);
  const auto rate = static_cast<unsigned>(std::lround(framing.baud));
  const unsigned code = standardRateCode(rate);
  t.c_cflag |= code != 0 ? code : BOTHER;  // input speed bits left 0: the same as the output's
  t.c_ospeed = rate;
  t.c_ispeed = rate;
  return termios2Call(fd, TCSETS2, &t);
}

}  // namespace line
