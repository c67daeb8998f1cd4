/*
 * Runs the dialog variation over many seeds on one recorded dialog and reads each varied script
 * back with the parser, so the checks are made on what a reader would get. The reports in
 * `changes` are matched by the words they contain, and those words decide which checks apply to a
 * seed. The last test goes one level up, to a scenario built from a script, and looks at the
 * machine description and the line settings it carries.
 */
#include "tools/k450campaign/dialog_variation.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tools/k450campaign/scenario.h"

namespace campaign {
namespace {

using line::DialogEntry;
using Op = DialogEntry::Op;

// Three requests with a reply to each, after 21, 21 and 30 ms; the expected texts and delays below
// are taken from here.
const line::DialogScript kRecorded = line::parseDialogScript(
    "d 0 /dev/pts/4\n#k450 0 modem cts=1 dsr=1 dcd=1 ri=0\nw 500 Y@^J\nr 21 -19.2166^M^J\nw 1 Y@^J\n"
    "r 21 -19.2297^M^J\nf 10 -\nw 1 Y@^J\nr 30 +1.5^M^J\n");

// The bar after each write keeps their borders in the text: the recording gives "Y@\n|Y@\n|Y@\n|",
// so two writes joined into one would show.
std::string requests(const line::DialogScript& script) {
  std::string text;
  for (const DialogEntry& entry : script.entries) {
    if (entry.op == Op::Write) text += entry.data + "|";
  }
  return text;
}

// Each variation is a script the reader takes, with the program's requests
// as recorded and the device's bytes changed only as its report says.
TEST(DialogVariation, ChangesOnlyTheDevicesSideAndSaysHow) {
  std::map<std::string, int> seen;
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    const DialogVariation variation = varyDialog(kRecorded, runtime::Rng(seed));
    const line::DialogScript varied = line::parseDialogScript(variation.script);
    EXPECT_EQ(requests(varied), requests(kRecorded)) << seed;
    std::string said;
    std::size_t reads = 0;
    for (const DialogEntry& entry : varied.entries) {
      if (entry.op == Op::Read) {
        said += entry.data;
        ++reads;
      }
      EXPECT_NE(entry.op, Op::Device);
    }
    // A dropped or cut reply has lost bytes, so the full text is expected just when neither was
    // reported; late, split and stretched replies must still join up to the same bytes.
    bool spoiled = false;
    for (const std::string& change : variation.changes) {
      for (const char* kind : {"dropped", "cut", "late", "split", "stretched"}) {
        if (change.find(kind) != std::string::npos) seen[kind]++;
      }
      spoiled |= change.find("dropped") != std::string::npos || change.find("cut") != std::string::npos;
    }
    if (!spoiled) {
      EXPECT_EQ(said, "-19.2166\r\n-19.2297\r\n+1.5\r\n") << seed << "\n" << variation.script;
    }
    // No reported change must mean no change at all, down to the written text.
    if (variation.changes.empty()) {
      EXPECT_EQ(variation.script, writeDialog(kRecorded.entries)) << seed;
      EXPECT_EQ(reads, 3u);
    }
    EXPECT_EQ(variation.script, varyDialog(kRecorded, runtime::Rng(seed)).script);
  }
  for (const char* kind : {"dropped", "cut", "late", "split", "stretched"}) EXPECT_GT(seen[kind], 0) << kind;
}

TEST(DialogVariation, ASplitReplyStartsWhenTheWholeDidAndPausesBriefly) {
  int splits = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    const DialogVariation variation = varyDialog(kRecorded, runtime::Rng(seed));
    // A second change could alter the delays too, so seeds with anything beside the one split are
    // passed over.
    if (variation.changes.size() != 1 || variation.changes[0].find("split") == std::string::npos) continue;
    ++splits;
    // The pieces of the reply so far; empty means that the next read starts a reply, and an LF at
    // the end of a piece closes it.
    std::string block;
    for (const DialogEntry& entry : line::parseDialogScript(variation.script).entries) {
      if (entry.op != Op::Read) continue;
      if (block.empty()) {
        // Only the last reply, "+1.5", begins with a plus.
        EXPECT_EQ(entry.delayMs, entry.data[0] == '+' ? 30u : 21u) << seed << "\n" << variation.script;
      } else {
        EXPECT_LE(entry.delayMs, 40u) << seed << "\n" << variation.script;
      }
      block += entry.data;
      if (block.back() == '\n') block.clear();
    }
  }
  // Without a lone split among the seeds the loop would have checked nothing and passed.
  EXPECT_GT(splits, 0);
}

TEST(DialogVariation, AScriptScenarioCablesTheVariedDialogAtTheRecordedRate) {
  const Scenario follows = drawScriptScenario(3, kRecorded);
  const std::string com = "com" + std::to_string(follows.instrumentCom) + "=script:/tmp/run/dialog.script,journal=";
  EXPECT_NE(follows.machineDescription("/tmp/run").find(com), std::string::npos);
  EXPECT_FALSE(follows.dialog.empty());
  EXPECT_TRUE(follows.replies.empty() && follows.faults.empty());

  line::DialogScript slow = kRecorded;
  DialogEntry settings;
  settings.op = Op::LineSettings;
  // 2400 baud, 7 data bits, even parity, 1 stop bit: "7e1" below. The entry goes in front, so its
  // line must open the scenario's dialog.
  settings.framing = {2400.0, 7, platform::Parity::Even, 1.0};
  slow.entries.insert(slow.entries.begin(), settings);
  const Scenario recorded = drawScriptScenario(3, slow);
  EXPECT_EQ(recorded.instrumentBaud, 2400u);
  EXPECT_EQ(recorded.instrumentFrame, "7e1");
  EXPECT_EQ(recorded.dialog.rfind("#k450 0 line 2400 7e1\n", 0), 0u);
}

}  // namespace
}  // namespace campaign
