#include "line/simulated/reply_source.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "line/simulated/replies_file.h"

namespace line {
namespace {

constexpr long kFullScale = 199'999;  // the display reads -19.9999 to +19.9999
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

}  // namespace

ReplySource::ReplySource(const InstrumentOptions& options, runtime::Rng rng)
    : options_(options), rng_(rng) {
  if (!options_.repliesPath.empty()) replies_ = loadReplies(options_.repliesPath);
  value_ = static_cast<long>(rng_.between(0, 2 * kFullScale)) - kFullScale;
}

std::string ReplySource::next() {
  const std::string_view lineEnd = options_.lfOnly ? "\n" : "\r\n";
  if (options_.flood) {
    // No line feed before the last byte: the receive queue fills before the
    // line is complete, so receive flow control has to hold us back.
    std::string flood;
    while (flood.size() < kFloodBytes - lineEnd.size()) flood += reading(" ");
    flood.resize(kFloodBytes - lineEnd.size());
    return flood += lineEnd;
  }
  std::string text;
  if (options_.garbage) {
    text = garbage();
  } else if (!replies_.empty()) {
    text = replies_[nextReply_];
    nextReply_ = (nextReply_ + 1) % replies_.size();
  } else if (!options_.longLines) {
    return reading(lineEnd);
  } else {
    text = reading();
  }
  if (options_.longLines && !options_.garbage) text = lengthened(std::move(text));
  return text += lineEnd;
}

// A slow random walk that never repeats the previous reading, so that every
// reply on the screen and in the log can be told from its neighbours.
std::string ReplySource::reading(std::string_view then) {
  long step = 0;
  while (step == 0) step = static_cast<long>(rng_.between(0, 2000)) - 1000;
  value_ += step;
  if (value_ > kFullScale) value_ -= 2 * step;
  if (value_ < -kFullScale) value_ -= 2 * step;
  // Sign, whole units, four decimals; by hand, from the last digit back,
  // as the C library's formatter costs more than the rest of a reply.
  long magnitude = value_ < 0 ? -value_ : value_;
  char digits[32];
  char* const end = digits + 16;  // room for the longest reading ahead of it
  char* at = end;
  for (int place = 0; place < 4; ++place, magnitude /= 10) *--at = static_cast<char>('0' + magnitude % 10);
  *--at = '.';
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  *--at = value_ < 0 ? '-' : '+';
  const std::size_t tail = then.copy(end, sizeof digits - 16);
  return std::string(at, end + tail);
}

// Random bytes with a NUL, an XON, an XOFF and a 0xFF always among them;
// never a line feed, so each garbage reply is still one line.
std::string ReplySource::garbage() {
  const std::size_t length = rng_.between(8, 64);
  std::string bytes;
  while (bytes.size() < length) {
    const char byte = static_cast<char>(rng_.between(0, 255));
    if (byte != '\n') bytes += byte;
  }
  std::vector<bool> taken(length, false);
  for (char special : {'\0', kXon, kXoff, '\xFF'}) {
    std::size_t at = rng_.between(0, length - 1);
    while (taken[at]) at = (at + 1) % length;
    taken[at] = true;
    bytes[at] = special;
  }
  return bytes;
}

std::string ReplySource::lengthened(std::string text) const {
  static constexpr char kFill[] = "0123456789";
  for (std::size_t i = 0; text.size() < kLongLine; ++i) text += kFill[i % 10];
  return text;
}

}  // namespace line
