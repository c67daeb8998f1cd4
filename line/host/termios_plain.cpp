/*
 * Sets a tty through the C library's tcgetattr and tcsetattr. Both apply calls go through
 * applyPlain, which reads the device's settings, edits the four flag words as a TermiosFlags and
 * writes the result back, while save and restore carry the whole structure in the bytes of a
 * TtySettings. makeRaw, setFrame and standardRateCode touch no device, and the termios2 code calls
 * them too.
 */
#include "line/host/termios_plain.h"

#include <termios.h>

#include <cmath>
#include <cstring>

namespace line {

using platform::Parity;

namespace {

static_assert(sizeof(termios) <= sizeof(TtySettings::bytes));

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
    // CMSPAR makes the parity bit constant: 1 with PARODD set, 0 without it.
    case Parity::Mark: return PARENB | CMSPAR | PARODD;
    case Parity::Space: return PARENB | CMSPAR;
    case Parity::None: break;
  }
  return 0;
}

}  // namespace

void makeRaw(TermiosFlags& flags) {
  flags.iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | INPCK);
  flags.oflag &= ~OPOST;
  flags.lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  flags.cflag &= ~CRTSCTS;
  flags.cflag |= CREAD | CLOCAL;
}

void setFrame(TermiosFlags& flags, const Framing& framing) {
  // The flags come from the device's current settings, so old bits must go before new ones are
  // ORed in: CS7 over a leftover CS8 would still read as CS8.
  flags.cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | CIBAUD);
  flags.cflag |= sizeFlag(framing.dataBits) | parityFlags(framing.parity);
  // 1.5 stop bits (5 data bits) is what CSTOPB means on such a frame.
  if (framing.stopBits > 1.0) flags.cflag |= CSTOPB;
}

unsigned standardRateCode(unsigned rate) {
  for (const StandardRate& standard : kStandardRates) {
    if (standard.rate == rate) return standard.code;
  }
  return 0;
}

unsigned standardRateNear(double baud) {
  // Nearest as a ratio: what matters to a receiver is the error in percent.
  const StandardRate* nearest = &kStandardRates[0];
  for (const StandardRate& standard : kStandardRates) {
    // 13800 is closer to 9600 by difference (4200 against 5400) but gives 19200, the ratios being
    // about 1.44 and 1.39. On a tie the lower rate stays.
    if (std::abs(std::log(standard.rate / baud)) < std::abs(std::log(nearest->rate / baud))) {
      nearest = &standard;
    }
  }
  return nearest->rate;
}

int savePlainSettings(int fd, TtySettings& settings) {
  termios t;
  if (::tcgetattr(fd, &t) != 0) return -1;
  std::memcpy(settings.bytes, &t, sizeof t);
  return 0;
}

int restorePlainSettings(int fd, const TtySettings& settings) {
  termios t;
  // The bytes must come from savePlainSettings, since a termios2 image is laid out differently;
  // HostIo::restoreSettings chooses by settings.plain.
  std::memcpy(&t, settings.bytes, sizeof t);
  return ::tcsetattr(fd, TCSANOW, &t);
}

namespace {

// Raw mode, and the rate and frame of `framing` when there is one.
int applyPlain(int fd, const Framing* framing) {
  termios t;
  if (::tcgetattr(fd, &t) != 0) return -1;
  TermiosFlags flags{t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag};
  makeRaw(flags);
  if (framing != nullptr) setFrame(flags, *framing);
  t.c_iflag = flags.iflag;
  t.c_oflag = flags.oflag;
  t.c_cflag = flags.cflag;
  t.c_lflag = flags.lflag;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (framing != nullptr) {
    // The nearest rate is itself from the table, so the lookup cannot return 0, which as a speed
    // is B0, a hang-up.
    const speed_t code = standardRateCode(standardRateNear(framing->baud));
    if (::cfsetispeed(&t, code) != 0 || ::cfsetospeed(&t, code) != 0) return -1;
  }
  return ::tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

int applyPlainRawMode(int fd) { return applyPlain(fd, nullptr); }
int applyPlainFraming(int fd, const Framing& framing) { return applyPlain(fd, &framing); }

}  // namespace line
