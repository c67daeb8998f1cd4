#include "machine/idle_leap.h"

#include <algorithm>
#include <cstdint>

#include "machine/host_kernel.h"
#include "machine/kernel.h"
#include "machine/sim_kernel.h"

namespace machine {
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

}  // namespace

void setNextInputTime(std::function<std::optional<Nanos>()> query) { nextInput() = std::move(query); }

void setInputDescriptor(int fd) { inputFd = fd; }

void idlePoll(bool found, NextChange changes) {
  Kernel& k = kernel();
  HostKernel* host = k.simulated() ? nullptr : static_cast<HostKernel*>(&k);
  // The wake count is read with the others, before any wait: a wake after
  // this point ends the wait at once.
  const Counts counts{activity().portAccesses.load(), activity().interrupts.load(),
                      host != nullptr ? host->wakeup().count() : 0};
  const bool moved = counts != previous;
  previous = counts;
  if (found || moved) {
    streak = 0;
    return;
  }
  if (++streak < kIdleStreak) return;

  const Nanos now = k.now();
  Nanos until = now + (host != nullptr ? kIdleSleep : kIdleLeap);
  if (changes != nullptr) {
    // A clock poll in simulation needs no cap: its reading cannot change
    // before then, and an interrupt or a key ends the leap sooner.
    until = host != nullptr ? std::min(until, changes(now)) : changes(now);
  }
  if (const auto& query = nextInput()) {
    if (const auto key = query()) until = std::min(until, *key);
  }
  if (host != nullptr) {
    host->idle(counts.wakeups, until, inputFd);
  } else {
    leap(static_cast<SimKernel&>(k), until);
  }
}

}  // namespace machine
