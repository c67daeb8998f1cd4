// One campaign run, drawn whole from its seed: the emulated PC, the
// instrument's behaviour, the operator's keys and the pause argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "line/protocol/dialog_script.h"

namespace campaign {

// Keys pressed together at one moment, as key-script names (ENTER, F8, x).
struct KeyGroup {
  double at = 0;  // seconds after start
  std::vector<std::string> keys;
};

struct Scenario {
  std::uint64_t seed = 0;
  std::string uart[4];           // variant per COM port, empty where absent
  std::string cable[4];          // "instrument", "script", "none" or "absent"
  int instrumentCom = 1;         // where the instrument (or the script) is cabled
  std::uint32_t instrumentBaud = 19200;
  std::string instrumentFrame = "8n1";
  std::uint32_t turnaroundMs = 20;
  std::vector<std::string> faults;  // instrument fault options, as written
  std::vector<std::string> replies;  // raw reply bytes; empty: generated readings
  std::optional<std::string> pauseArgument;
  std::vector<KeyGroup> keys;
  std::string priorLog;  // RDGLOG.TXT as an earlier run left it
  // A recorded dialog's variation in place of the instrument: the script
  // and what was changed in it.
  std::string dialog;
  std::vector<std::string> dialogChanges;
  double limitSeconds = 0;
  // No Escape ends the test: the script runs out, and the run ends at its
  // limit or, on a failure screen, for want of a key.
  bool scriptRunsOut = false;

  // The value of K450_MACHINE for a run whose files live in `dir`.
  std::string machineDescription(const std::string& dir) const;
  std::string keyScript() const;
  std::string repliesFile() const;
  // One line per drawn choice, for a failure report.
  std::string describe() const;
};

Scenario drawScenario(std::uint64_t seed);
// A run on a variation of a recorded dialog: the PC, the keys and the
// pause drawn as for the instrument's scenarios. At the script's recorded
// rate and frame, or, where it records none, at whatever the menu sets.
Scenario drawScriptScenario(std::uint64_t seed, const line::DialogScript& recorded);

// The DOS bytes a key name stands for (F8 is 0 then 0x42).
std::string dosBytes(const std::string& keyName);

}  // namespace campaign
