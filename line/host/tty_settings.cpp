// termios2 lives in <asm/termbits.h>, which clashes with glibc's <termios.h>:
// everything that touches it is in this file. termios2 is what lets a rate
// that is no Bxxxx constant (115200 / 7, say) reach the device.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cmath>
#include <cstring>

#include "line/host/host_io.h"

namespace line {

using platform::Parity;

namespace {

static_assert(sizeof(termios2) <= sizeof(TtySettings::bytes));

struct StandardRate {
  unsigned rate;
  unsigned code;
};
constexpr StandardRate kStandardRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

unsigned sizeFlag(int dataBits) {
  switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

unsigned parityFlags(Parity parity) {
  switch (parity) {
    case Parity::Odd: return PARENB | PARODD;
    case Parity::Even: return PARENB;
    case Parity::Mark: return PARENB | CMSPAR | PARODD;
    case Parity::Space: return PARENB | CMSPAR;
    case Parity::None: break;
  }
  return 0;
}

// Raw mode: nothing echoed, translated or held for a line; the receiver
// on, the modem lines no reason to hang up, and no flow control of the
// host's own (the driver does RTS/CTS itself through MCR and MSR).
void makeRaw(termios2& t) {
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                 IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~CRTSCTS;
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

}  // namespace

int HostIo::saveSettings(int fd, TtySettings& settings) {
  termios2 t;
  if (::ioctl(fd, TCGETS2, &t) != 0) return -1;
  std::memcpy(settings.bytes, &t, sizeof t);
  return 0;
}

int HostIo::restoreSettings(int fd, const TtySettings& settings) {
  termios2 t;
  std::memcpy(&t, settings.bytes, sizeof t);
  return ::ioctl(fd, TCSETS2, &t);
}

int HostIo::applyRawMode(int fd) {
  termios2 t;
  if (::ioctl(fd, TCGETS2, &t) != 0) return -1;
  makeRaw(t);
  return ::ioctl(fd, TCSETS2, &t);
}

int HostIo::applyFraming(int fd, const Framing& framing) {
  termios2 t;
  if (::ioctl(fd, TCGETS2, &t) != 0) return -1;
  makeRaw(t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= sizeFlag(framing.dataBits) | parityFlags(framing.parity);
  // 1.5 stop bits (5 data bits) is what CSTOPB means on such a frame.
  if (framing.stopBits > 1.0) t.c_cflag |= CSTOPB;

  const auto rate = static_cast<unsigned>(std::lround(framing.baud));
  unsigned code = BOTHER;
  for (const StandardRate& standard : kStandardRates) {
    if (standard.rate == rate) code = standard.code;
  }
  t.c_cflag |= code;  // input speed bits left 0: the same as the output's
  t.c_ospeed = rate;
  t.c_ispeed = rate;
  return ::ioctl(fd, TCSETS2, &t);
}

}  // namespace line
