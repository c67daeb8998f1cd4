// What the two halves of a tty's settings share. termios2 (<asm/termbits.h>,
// tty_settings.cpp) and the C library's termios (<termios.h>,
// termios_plain.cpp) clash and cannot meet in one file. The plain half is
// the fallback for a device that refuses termios2, such as a tty a test
// harness emulates with tcgetattr and tcsetattr alone; it can set only the
// standard Bxxx rates.
#pragma once

#include "line/host/host_io.h"

namespace line {

// The flag words both structures begin with.
struct TermiosFlags {
  unsigned iflag = 0;
  unsigned oflag = 0;
  unsigned cflag = 0;
  unsigned lflag = 0;
};

// Raw mode: nothing echoed, translated or held for a line; the receiver
// on, the modem lines no reason to hang up, and no flow control of the
// host's own (the driver does RTS/CTS itself through MCR and MSR).
void makeRaw(TermiosFlags& flags);
// The frame of `framing`, the rate bits cleared.
void setFrame(TermiosFlags& flags, const Framing& framing);

// The Bxxx code of `rate`, 0 for a rate that has none.
unsigned standardRateCode(unsigned rate);

int savePlainSettings(int fd, TtySettings& settings);
int restorePlainSettings(int fd, const TtySettings& settings);
int applyPlainRawMode(int fd);
int applyPlainFraming(int fd, const Framing& framing);

}  // namespace line
