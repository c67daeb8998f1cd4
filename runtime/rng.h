// The seeded generator behind every choice a simulation makes.
#pragma once

#include <cstdint>
#include <string_view>

namespace runtime {

// xoshiro256** seeded through splitmix64: fast, small, and the same on every
// platform, so a seed replays the same run anywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) {
    for (auto& word : state_) word = splitmix(seed);
  }

  // An independent stream for one consumer, so that one part's draws do not
  // shift another's (the instrument's readings stay the same however often
  // the CPU is preempted).
  Rng fork(std::string_view tag) const {
    std::uint64_t mixed = state_[0] ^ 0x9E3779B97F4A7C15ull;
    for (char c : tag) mixed = (mixed ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return Rng(mixed);
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

  // Uniform in [low, high], both included.
  std::uint64_t between(std::uint64_t low, std::uint64_t high) {
    return low + next() % (high - low + 1);
  }

  bool chance(double probability) {
    return static_cast<double>(next() >> 11) * 0x1.0p-53 < probability;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  static std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  std::uint64_t state_[4];
};

}  // namespace runtime
