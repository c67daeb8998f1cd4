#include "machine/idle_leap.h"

#include <algorithm>
#include <cstdint>

#include "machine/kernel.h"
#include "machine/sim_kernel.h"

namespace machine {
namespace {

struct Counts {
  std::uint64_t portAccesses = ~std::uint64_t{0};
  std::uint64_t interrupts = ~std::uint64_t{0};
  bool operator==(const Counts&) const = default;
};

Counts previous;
std::function<std::optional<Nanos>()> nextInput;

}  // namespace

void setNextInputTime(std::function<std::optional<Nanos>()> query) { nextInput = std::move(query); }

void idlePoll(bool found) {
  const Counts counts{activity().portAccesses.load(), activity().interrupts.load()};
  const bool moved = counts != previous;
  previous = counts;
  if (found || moved) return;

  Kernel& k = kernel();
  const Nanos now = k.now();
  Nanos until = now + kIdleLeap;
  if (k.simulated()) {
    if (const auto due = static_cast<SimKernel&>(k).nextDue()) until = std::min(until, *due);
  }
  if (nextInput) {
    if (const auto key = nextInput()) until = std::min(until, *key);
  }
  if (until > now) k.waitUntil(until);
}

}  // namespace machine
