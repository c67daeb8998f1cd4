/*
 * Cuts a seed range into numbered slices: parseShard reads which slice is meant, and shardRange
 * works out its seeds.
 */
#include "tools/k450campaign/shard.h"

#include <charconv>

namespace campaign {
namespace {

std::optional<std::uint64_t> whole(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: 3x, a sign or nothing at all gives nullopt, as does a value
  // over 64 bits.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// floor(a * b / c) without overflow for any 64-bit a and b <= c.
std::uint64_t scaled(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b / c);
}

}  // namespace

std::optional<Shard> parseShard(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto index = whole(text.substr(0, slash));
  const auto count = whole(text.substr(slash + 1));
  if (!index || !count || *index < 1 || *index > *count) return std::nullopt;
  return Shard{*index, *count};
}

SeedRange shardRange(std::uint64_t first, std::uint64_t seeds, const Shard& shard) {
  // A slice ends where the next begins: 10 seeds from 1 in 3 slices give 1..3, 4..6 and 7..10.
  const std::uint64_t begin = scaled(seeds, shard.index - 1, shard.count);
  const std::uint64_t end = scaled(seeds, shard.index, shard.count);
  return SeedRange{first + begin, end - begin};
}

}  // namespace campaign
