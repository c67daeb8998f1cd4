// Simulation speed over idle polling. A program that busy-waits (the menu
// polling the keyboard, a pause polling the clock) would otherwise crawl
// through virtual time a preemption step at a time. A poll that finds
// nothing new since the previous one lets time leap ahead, never past the
// next scripted key or the polled clock's next change. Device events on the
// way run at their own times, and the leap ends at one that leads to an
// interrupt, so nothing is skipped and a seed still replays exactly. In
// host mode the same poll sleeps instead of spinning a core, until an
// interrupt is taken, a key arrives or the clock's reading changes,
// whichever comes first.
//
// Only a run of such polls is a wait: a short one is a passing call (the
// pause's two clock readings and the key check when there is no pause:
// three in a row), and leaping there would stretch every poll cycle.
#pragma once

#include <functional>
#include <optional>

#include "runtime/time.h"

namespace runtime {

// kIdleLeap: the longest leap of a keyboard poll in simulation mode (a
// clock poll leaps to its clock's next change). kIdleSleep: the longest
// sleep of any poll in host mode, only a backstop: interrupts, keys, the
// console's own deadlines, clock changes and signals (which the machine's
// threads leave to the program's) end it, so a wait on the menu wakes once
// in two seconds; it bounds how late a signal that lands just before a sleep is
// seen.
inline constexpr Nanos kIdleLeap = kMillisecond;
inline constexpr Nanos kIdleSleep = 2 * kSecond;
inline constexpr int kIdleStreak = 4;

// When a clock's reading next changes after `now`.
using NextChange = Nanos (*)(Nanos now);

// When the next outside input (a scripted key) arrives, if known.
void setNextInputTime(std::function<std::optional<Nanos>()> query);

// Host mode: a descriptor whose input ends an idle wait (the terminal's);
// -1 for none.
void setInputDescriptor(int fd);

// Called by every keyboard and clock poll; `found` is whether it found a
// key. A clock poll passes when its reading changes: the wait ends there.
void idlePoll(bool found, NextChange changes = nullptr);

// Host mode: the program has nothing to do before `when` (a wait loop's
// hint): sleeps until then, an interrupt, a key or a signal, at most
// kIdleSleep.
void idleUntil(Nanos when);

}  // namespace runtime
