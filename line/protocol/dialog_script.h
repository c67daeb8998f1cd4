// A recorded read/write dialog with a serial device, in the script format
// Debian's umockdev-record writes and umockdev-run replays
// (/usr/share/doc/umockdev/script-format.txt): one operation a line,
//
//     OP DELAY DATA
//
//   r   the device sent DATA: DELAY is the ms from the operation before
//       (its last byte) to the block's first read (umockdev-record merges
//       reads less than 10 ms apart into one block and times its first);
//       a replay ends the block's first character then
//   w   the program wrote DATA; a replay waits until the program's bytes
//       match, and DELAY (ms since the operation before) is only a note
//   f   DELAY is the percentage of characters a later w block may miss by
//   Q   the end of the dialog; the rest of the file is not read
//   d   DATA is the device the dialog was recorded on (umockdev-record
//       writes one at the top)
//   #   a comment
//
// DATA is the bytes as they went, with each byte below 32 written as '^'
// and the byte plus 64 ("^@" for 0, "^J" for LF) and '^' itself as "^`";
// everything else, the space and bytes from 127 included, is verbatim.
// That is what umockdev-record writes, checked on a recording of all 256.
//
// The format has no line settings or modem lines, which a replay of an
// instrument needs (the rate it answered at, a CTS that went off). They are
// kept in comments that umockdev passes over:
//
//     #k450 MS line 19200 8n1               the far end's rate and frame from here on
//     #k450 MS modem cts=0 dsr=1 dcd=1 ri=0 the far end's modem outputs from here on
//
// MS is the time since the line before, of any kind, while the DELAY of an
// r or w stays the time since the r or w before, as umockdev reads it: a
// recorder writes each line as its event comes, and a CTS that drops 10 ms
// after a request and a reply whose first byte has come 25 ms after it are
// "#k450 10 modem cts=0 ..." and then "r 25 ...". The
// rate may have a fraction (115200 / 7); the frame is data bits 5-8, parity
// n, o, e, m or s, and stop bits 1, 1.5 or 2.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_line.h"

namespace line {

// A malformed or unreadable script: what() names the file ("ITEM=PATH: ")
// and, for a bad line, its number ("line 7: ...").
class DialogScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DialogEntry {
  enum class Op : char {
    Read = 'r',   // the far end sends `data`
    Write = 'w',  // the program sends `data`
    Fuzz = 'f',   // `percent` from here on
    Quit = 'Q',
    Device = 'd',        // `data`: the device recorded on
    LineSettings = 'L',  // #k450 line: `framing` from here on
    Modem = 'M',         // #k450 modem: `modem` from here on
  };
  Op op = Op::Read;
  int line = 0;                // in the file, from 1
  std::uint64_t delayMs = 0;   // r, w: since the r or w before; #k450: since the line before
  std::string data;            // r, w: the bytes; d: the device's path
  unsigned percent = 0;        // f
  platform::Framing framing;   // #k450 line
  platform::ModemInputs modem; // #k450 modem, as the program's UART sees them
  bool operator==(const DialogEntry&) const;
};

struct DialogScript {
  std::vector<DialogEntry> entries;  // in the file's order, up to a Q
};

// Parses a whole script. Blank lines are skipped and a line may end in
// CR LF. Throws DialogScriptError ("line N: reason") at an unknown
// operation, a bad delay, escape, fuzz, line or modem comment.
DialogScript parseDialogScript(std::string_view text);

// Reads the file at `path` under the caps of every file the machine
// description names and parses it. Throws DialogScriptError
// ("ITEM=PATH: reason").
DialogScript loadDialogScript(std::string_view item, const std::string& path);

// For a recorder: `bytes` as DATA.
std::string escapeDialogBlock(std::string_view bytes);
// One operation's line with its LF: "r 12 +17.8663^M^J\n". `op` is 'r',
// 'w' or 'f' (for 'f', `bytes` is ignored and "-" written).
std::string dialogOperationLine(char op, std::uint64_t delayMs, std::string_view bytes);
// "#k450 MS line 19200 8n1\n" and "#k450 MS modem cts=0 dsr=1 dcd=1 ri=0\n".
std::string dialogLineSettingsLine(std::uint64_t ms, const platform::Framing& framing);
std::string dialogModemLine(std::uint64_t ms, const platform::ModemInputs& modem);

}  // namespace line
