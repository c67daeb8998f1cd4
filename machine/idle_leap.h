// Simulation speed over idle polling. A program that busy-waits (the menu
// polling the keyboard, a pause polling the clock) would otherwise crawl
// through virtual time a preemption step at a time. A poll that finds
// nothing new since the previous one lets time leap ahead, never past the
// next device event or the next scripted key, so nothing is skipped and a
// seed still replays exactly. In host mode the same poll sleeps a moment
// instead of spinning a core.
#pragma once

#include <functional>
#include <optional>

#include "machine/time.h"

namespace machine {

inline constexpr Nanos kIdleLeap = kMillisecond;

// When the next outside input (a scripted key) arrives, if known.
void setNextInputTime(std::function<std::optional<Nanos>()> query);

// Called by every keyboard and clock poll; `found` is whether it found a key.
void idlePoll(bool found);

}  // namespace machine
