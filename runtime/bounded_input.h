// Input from outside the program, taken with bounds: a file the machine
// description names is read up to a size and a line length, and an error
// message quotes only the start of a bad token, however long it was.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace runtime {

inline constexpr std::size_t kFileCap = std::size_t{64} << 20;  // 64 MiB
inline constexpr std::size_t kLineCap = std::size_t{16} << 20;  // 16 MiB

// A file that cannot be read or passes a cap; what() is "ITEM=PATH: reason".
class InputFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole of the file at `path`, read for the description item `item`
// (such as "keys"). Stops reading, and throws, as soon as the file passes
// `fileCap` bytes or a line (up to its LF) passes `lineCap`.
std::string readCappedFile(std::string_view item, const std::string& path, std::size_t fileCap = kFileCap,
                           std::size_t lineCap = kLineCap);

// `token` in double quotes, or its first 32 bytes and how long it was:
// "abc" or "abcdefgh..." (4194304 bytes).
std::string quotedPrefix(std::string_view token);

// A path or host name as a message shows it: whole up to 256 bytes, or its
// first 32 bytes and how long it was: /dev/ttyUSB0 or /dev/aaaa... (131072 bytes).
std::string shownName(std::string_view name);

}  // namespace runtime
