// The driver's two heap wrappers, with a seam that lets a test make one
// chosen allocation fail as an exhausted heap would.
#include <cstdlib>

#include "serial/com_internal.h"

namespace {
unsigned failCountdown = 0;
std::size_t liveBlocks = 0;
}  // namespace

void* AllocMem(std::size_t bytes) {
  if (failCountdown != 0 && --failCountdown == 0) return nullptr;
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block != nullptr) ++liveBlocks;
  return block;
}

void FreeMem(void* block) {
  if (block == nullptr) return;
  std::free(block);
  --liveBlocks;
}

void FailAllocation(unsigned n) { failCountdown = n; }

std::size_t LiveBlocks() { return liveBlocks; }
