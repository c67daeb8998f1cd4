/*
 * Reads a file whole into a string, one block at a time, and shortens long text for messages. Each
 * block is checked against the file cap and then the line cap before it is appended, so the string
 * returned or being built never exceeds the file cap. Every failure is thrown with the same item
 * and path prefix, the path itself shortened if long.
 */
#include "runtime/bounded_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace runtime {
namespace {

constexpr std::size_t kQuotedBytes = 32;
constexpr std::size_t kWholeNameBytes = 256;

std::string startAndLength(std::string_view text) {
  return std::string(text.substr(0, kQuotedBytes)) + "...";
}

std::string lengthOf(std::string_view text) { return " (" + std::to_string(text.size()) + " bytes)"; }

// Only exact multiples of 1 MiB are shown in MiB: 67108864 gives "64 MiB", 1000 gives "1000
// bytes".
std::string capText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Closes the descriptor on every way out of the read loop, the throws included.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string readCappedFile(std::string_view item, const std::string& path, std::size_t fileCap,
                           std::size_t lineCap) {
  const std::string named = std::string(item) + "=" + shownName(path) + ": ";
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw InputFileError(named + std::strerror(errno));
  std::string text;
  std::size_t lineNumber = 1;
  std::size_t lineLength = 0;  // bytes of line lineNumber so far
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw InputFileError(named + std::strerror(errno));
    if (got == 0) return text;
    const std::string_view chunk(block, static_cast<std::size_t>(got));
    if (text.size() + chunk.size() > fileCap) {
      throw InputFileError(named + "larger than the " + capText(fileCap) + " a file may hold");
    }
    // lineLength carries over from block to block: with a cap of 5, "abc" ending one block and
    // "def" starting the next make 6, which throws. The LF itself is not counted.
    for (std::size_t at = 0; at < chunk.size();) {
      const std::size_t lf = chunk.find('\n', at);
      lineLength += (lf == std::string_view::npos ? chunk.size() : lf) - at;
      if (lineLength > lineCap) {
        throw InputFileError(named + "line " + std::to_string(lineNumber) + " is longer than the " +
                             capText(lineCap) + " a line may hold");
      }
      if (lf == std::string_view::npos) break;
      ++lineNumber;
      lineLength = 0;
      at = lf + 1;
    }
    text.append(chunk);
  }
}

std::string quotedPrefix(std::string_view token) {
  if (token.size() <= kQuotedBytes) return "\"" + std::string(token) + "\"";
  return "\"" + startAndLength(token) + "\"" + lengthOf(token);
}

// A name of 257 bytes is cut to its first 32, not to 256.
std::string shownName(std::string_view name) {
  if (name.size() <= kWholeNameBytes) return std::string(name);
  return startAndLength(name) + lengthOf(name);
}

}  // namespace runtime
