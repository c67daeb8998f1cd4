// A line end that cannot be made: what() names the end as the machine
// description does ("tty:/dev/ttyUSB0: Permission denied").
#pragma once

#include <stdexcept>

namespace line {

class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace line
