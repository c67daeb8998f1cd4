/*
 * Turns a recorded dialog into a varied script plus a list of what was changed. The variation
 * makes one pass over the entries: only replies (Read entries) are altered, everything else is
 * copied in its place, and the resulting list is then turned into text. All randomness comes from
 * the generator passed by value, so the same recording and generator state give the same script.
 * The order of the draws is therefore part of the result: adding or moving one changes what a seed
 * produces.
 */
#include "tools/k450campaign/dialog_variation.h"

#include <algorithm>
#include <cstdio>

namespace campaign {
namespace {

using line::DialogEntry;
using Op = DialogEntry::Op;

// The longest pause between the pieces of a split reply.
constexpr std::uint64_t kLongestPauseMs = 40;

std::string lineOf(const DialogEntry& entry) { return "line " + std::to_string(entry.line); }

}  // namespace

std::string writeDialog(const std::vector<DialogEntry>& entries) {
  std::string text;
  for (const DialogEntry& entry : entries) {
    switch (entry.op) {
      case Op::Read:
      case Op::Write: text += line::dialogOperationLine(static_cast<char>(entry.op), entry.delayMs, entry.data); break;
      // The percentage goes where the other operations have their delay.
      case Op::Fuzz: text += line::dialogOperationLine('f', entry.percent, ""); break;
      case Op::LineSettings: text += line::dialogLineSettingsLine(entry.delayMs, entry.framing); break;
      case Op::Modem: text += line::dialogModemLine(entry.delayMs, entry.modem); break;
      case Op::Quit: text += "Q\n"; break;
      case Op::Device: break;
    }
  }
  return text;
}

DialogVariation varyDialog(const line::DialogScript& recorded, runtime::Rng rng) {
  DialogVariation variation;
  // Indices into the recorded entries, so that the pass below can compare them with its own `i`.
  std::vector<std::size_t> reads;
  for (std::size_t i = 0; i < recorded.entries.size(); ++i) {
    if (recorded.entries[i].op == Op::Read) reads.push_back(i);
  }
  // At most one reply goes wrong in a seed: dropped, cut short, or late by
  // about the program's 5 s time-out.
  std::size_t spoiled = recorded.entries.size();
  // 1 drops the reply, 2 cuts it and 3 delays it; at 0, `spoiled` is one past the last index and
  // matches no entry.
  int spoil = 0;
  if (!reads.empty() && rng.chance(0.25)) {
    spoiled = reads[rng.between(0, reads.size() - 1)];
    spoil = static_cast<int>(rng.between(1, 3));
  }
  const bool stretches = rng.chance(0.6);
  const double most = stretches && rng.chance(0.3) ? 4.0 : 2.0;
  std::vector<DialogEntry> entries;
  for (std::size_t i = 0; i < recorded.entries.size(); ++i) {
    DialogEntry entry = recorded.entries[i];
    if (entry.op != Op::Read) {
      entries.push_back(std::move(entry));
      continue;
    }
    if (stretches) {
      // From a quarter to `most` times as long, in hundredths.
      const auto factor = static_cast<double>(rng.between(25, static_cast<std::uint64_t>(most * 100))) / 100;
      // Adding 0.5 rounds to the nearest millisecond: 10 ms at 0.25 gives 2.5, stored as 3.
      entry.delayMs = static_cast<std::uint64_t>(static_cast<double>(entry.delayMs) * factor + 0.5);
    }
    if (i == spoiled) {
      char text[96];
      if (spoil == 1) {
        variation.changes.push_back("the reply of " + lineOf(entry) + " dropped");
        continue;
      }
      // An empty reply has nothing to cut, so it is made late instead.
      if (spoil == 2 && !entry.data.empty()) {
        entry.data.resize(rng.between(0, entry.data.size() - 1));
        std::snprintf(text, sizeof text, "the reply of line %d cut to %zu bytes", entry.line, entry.data.size());
        variation.changes.push_back(text);
      } else {
        // Replaces the delay, stretched or not, rather than adding to it.
        entry.delayMs = rng.between(4000, 7000);
        std::snprintf(text, sizeof text, "the reply of line %d %llu ms late", entry.line,
                      static_cast<unsigned long long>(entry.delayMs));
        variation.changes.push_back(text);
      }
    }
    // Split in two or three, the first piece starting when the whole did
    // and each other after a pause.
    if (entry.data.size() >= 2 && rng.chance(0.3)) {
      const std::size_t pieces = std::min<std::size_t>(entry.data.size(), rng.chance(0.5) ? 2 : 3);
      std::size_t taken = 0;
      for (std::size_t piece = 0; piece < pieces; ++piece) {
        // A copy, since `entry` is still needed whole for the later pieces and for the change
        // line.
        DialogEntry part = entry;
        const std::size_t left = entry.data.size() - taken;
        // Leaves at least one byte for each piece to come: of 5 bytes in three pieces, the first
        // takes 1 to 3.
        const std::size_t length = piece + 1 == pieces ? left : rng.between(1, left - (pieces - piece - 1));
        part.data = entry.data.substr(taken, length);
        if (piece != 0) part.delayMs = rng.between(0, kLongestPauseMs);
        taken += length;
        entries.push_back(std::move(part));
      }
      variation.changes.push_back("the reply of " + lineOf(entry) + " split in " + std::to_string(pieces));
      continue;
    }
    entries.push_back(std::move(entry));
  }
  if (stretches) {
    char text[64];
    std::snprintf(text, sizeof text, "the device's delays stretched by 0.25 to %.0f times", most);
    variation.changes.push_back(text);
  }
  variation.script = writeDialog(entries);
  return variation;
}

}  // namespace campaign
