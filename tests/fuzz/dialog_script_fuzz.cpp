// Fuzzes the dialog-script reader: a script is parsed or refused with a
// short DialogScriptError naming the line, and what it accepted is written
// back and read again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "line/protocol/dialog_script.h"

namespace {
constexpr std::size_t kLongestMessage = 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  line::DialogScript script;
  try {
    script = line::parseDialogScript(text);
  } catch (const line::DialogScriptError& error) {
    const std::string_view what = error.what();
    if (what.size() > kLongestMessage || !what.starts_with("line ")) std::abort();
    return 0;
  }
  for (const line::DialogEntry& entry : script.entries) {
    if (entry.op != line::DialogEntry::Op::Read && entry.op != line::DialogEntry::Op::Write) continue;
    const std::string written = line::dialogOperationLine(static_cast<char>(entry.op), entry.delayMs, entry.data);
    const line::DialogScript again = line::parseDialogScript(written);
    if (again.entries.size() != 1 || again.entries[0].data != entry.data ||
        again.entries[0].delayMs != entry.delayMs) {
      std::abort();
    }
  }
  return 0;
}
