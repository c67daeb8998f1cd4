#include "runtime/idle_leap.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "runtime/host_kernel.h"
#include "runtime/kernel.h"
#include "runtime/preemption.h"
#include "runtime/sim_kernel.h"

namespace runtime {
namespace {

struct Counts {
  std::uint64_t portAccesses = ~std::uint64_t{0};
  std::uint64_t interrupts = ~std::uint64_t{0};
  std::uint32_t wakeups = 0;  // host mode
  bool operator==(const Counts&) const = default;
};

Counts previous;
int streak = 0;  // polls in a row that found nothing new
// Set by power-on, which runs among the static initialisers: a plain
// global here could be initialised after it and lose the query.
std::function<std::optional<Nanos>()>& nextInput() {
  static std::function<std::optional<Nanos>()> query;
  return query;
}
int inputFd = -1;

// Host mode: for each clock the program polls, when the reading it last
// got changes. A wait ends there, whichever poll sleeps (a pause polls the
// keyboard between its clock readings), and a clock poll whose reading has
// changed since passes.
struct ClockSeen {
  NextChange clock = nullptr;
  Nanos changes = 0;
};
std::array<ClockSeen, 2> clocksSeen;

ClockSeen* seenEntry(NextChange clock) {
  for (ClockSeen& seen : clocksSeen) {
    if (seen.clock == clock) return &seen;
  }
  for (ClockSeen& seen : clocksSeen) {
    if (seen.clock == nullptr) {
      seen.clock = clock;
      return &seen;
    }
  }
  return &clocksSeen[0];  // never: the machine has two clocks
}

// The earliest change of a reading the program has seen, if still ahead;
// one that has passed is forgotten, as the program no longer reads it.
Nanos nextSeenChange(Nanos now, Nanos until) {
  for (ClockSeen& seen : clocksSeen) {
    if (seen.clock == nullptr) continue;
    if (seen.changes <= now) {
      seen.clock = nullptr;
    } else {
      until = std::min(until, seen.changes);
    }
  }
  return until;
}

// Device events run on the way, each at its own time; the leap ends early
// once one of them has led to an interrupt, the only thing that can change
// what a program that merely polls will see.
void leap(SimKernel& k, Nanos until) {
  const std::uint64_t taken = activity().interrupts.load();
  while (k.now() < until) {
    Nanos next = until;
    if (const auto due = k.nextDue()) next = std::min(next, *due);
    k.waitUntil(next);
    if (activity().interrupts.load() != taken) return;
  }
}

// A run of polls has found nothing: time leaps to the clock's next change
// or by kIdleLeap, or to the next scripted key if sooner. Out of line: most
// polls return before it.
[[gnu::noinline]] void simulatedWait(SimKernel& k, NextChange changes) {
  const Nanos now = k.now();
  // A clock poll in simulation needs no cap: its reading cannot change
  // before then, and an interrupt or a key ends the leap sooner.
  Nanos until = changes != nullptr ? changes(now) : now + kIdleLeap;
  if (const auto& query = nextInput()) {
    if (const auto key = query()) until = std::min(until, *key);
  }
  leap(k, until);
}

// Sleeps until something can change what the program sees: an interrupt, a
// key, a clock reading it has seen, a signal (see wakeup.h); nothing else
// wakes it, so a wait costs no wake-ups of its own.
[[gnu::noinline]] void hostPoll(HostKernel& host, bool found, NextChange changes) {
  ClockSeen* seen = changes != nullptr ? seenEntry(changes) : nullptr;
  // The wake count is read with the others, before any wait: a wake after
  // this point ends the wait at once.
  const Counts counts{activity().portAccesses.load(), activity().interrupts.load(),
                      host.wakeup().count()};
  const bool moved = counts != previous;
  previous = counts;
  Nanos now = host.now();
  const bool clockMoved = seen != nullptr && seen->changes <= now;
  if (found || moved || clockMoved || ++streak < kIdleStreak) {
    if (found || moved) streak = 0;
    if (seen != nullptr) seen->changes = changes(now);
    return;
  }
  Nanos until = nextSeenChange(now, now + kIdleSleep);
  if (changes != nullptr) until = std::min(until, changes(now));
  if (const auto& query = nextInput()) {
    if (const auto key = query()) until = std::min(until, *key);
  }
  host.idle(counts.wakeups, until, inputFd);
  // A sleep ends on something new, a key perhaps, that the caller may find
  // only after this returns: the polls after it pass until a run builds
  // again, or a keyboard flush after that key would wait for the next.
  streak = 0;
  if (seen != nullptr) {
    seen->clock = changes;  // nextSeenChange may have let it go
    seen->changes = changes(host.now());
  }
}

}  // namespace

void idleUntil(Nanos when) {
  auto& host = static_cast<HostKernel&>(kernel());
  const std::uint32_t seen = host.wakeup().count();
  const Nanos now = host.now();
  Nanos until = std::min(when, now + kIdleSleep);
  if (const auto& query = nextInput()) {
    if (const auto key = query()) until = std::min(until, *key);
  }
  if (until > now) host.idle(seen, until, inputFd);
  // The loop's next few polls pass: the hint is its wait.
  streak = 0;
}

void setNextInputTime(std::function<std::optional<Nanos>()> query) { nextInput() = std::move(query); }

void setInputDescriptor(int fd) { inputFd = fd; }

void idlePoll(bool found, NextChange changes) {
  Kernel& k = kernel();
  // The kernel taking the preemption points is the simulation's: no
  // virtual call to learn the mode on the program's own machine.
  if (&k != preempting && !k.simulated()) {
    hostPoll(static_cast<HostKernel&>(k), found, changes);
    return;
  }
  const std::uint64_t accesses = activity().portAccesses.load(std::memory_order_relaxed);
  const std::uint64_t interrupts = activity().interrupts.load(std::memory_order_relaxed);
  const bool moved = accesses != previous.portAccesses || interrupts != previous.interrupts ||
                     previous.wakeups != 0;
  previous = Counts{accesses, interrupts, 0};
  if (found || moved) {
    streak = 0;
    return;
  }
  if (++streak < kIdleStreak) return;
  simulatedWait(static_cast<SimKernel&>(k), changes);
}

}  // namespace runtime
