// What the simulated instrument says: the bytes of each reply in turn, its
// line end included, from a replies file or generated from a seed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "line/simulated/instrument_options.h"
#include "runtime/rng.h"

namespace line {

class ReplySource {
 public:
  static constexpr std::size_t kLongLine = 80;
  static constexpr std::size_t kFloodBytes = 8000;

  // Reads the replies file, if the options name one; throws
  // InstrumentOptionError when it cannot.
  ReplySource(const InstrumentOptions& options, runtime::Rng rng);

  std::string next();

 private:
  // The next reading, followed by `then`.
  std::string reading(std::string_view then = {});
  std::string garbage();
  std::string lengthened(std::string text) const;

  InstrumentOptions options_;
  runtime::Rng rng_;
  std::vector<std::string> replies_;
  std::size_t nextReply_ = 0;
  long value_;  // the generated reading, in units of 0.0001
};

}  // namespace line
