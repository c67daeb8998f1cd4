// One seed's variation of a recorded dialog, for k450campaign --script:
// the device's delays stretched and shrunk, its blocks split with pauses
// of up to 40 ms between the pieces, now and then
// a reply dropped, cut short or held back until near the program's reply
// time-out. The program's requests stay as recorded: they are what it must
// send.
#pragma once

#include <string>
#include <vector>

#include "line/protocol/dialog_script.h"
#include "runtime/rng.h"

namespace campaign {

struct DialogVariation {
  std::string script;                // the varied script, in the script format
  std::vector<std::string> changes;  // one line per change, for a failure report
};

DialogVariation varyDialog(const line::DialogScript& recorded, runtime::Rng rng);

// The script's text: each entry as the recorder writes it.
std::string writeDialog(const std::vector<line::DialogEntry>& entries);

}  // namespace campaign
