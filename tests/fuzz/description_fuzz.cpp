// Fuzzes the machine description parser: any text is parsed or refused
// with a short DescriptionError, and a parsed one parses the same way again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "boot/description.h"

namespace {
constexpr std::size_t kLongestMessage = 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  boot::Description first;
  try {
    first = boot::parseDescription(text);
  } catch (const boot::DescriptionError& error) {
    // A bad token is quoted by its start, however long it is.
    if (std::string_view(error.what()).size() > kLongestMessage) std::abort();
    return 0;
  }
  const boot::Description again = boot::parseDescription(text);
  if (again.seed != first.seed || again.mode != first.mode || again.keys != first.keys ||
      again.picImr != first.picImr || again.com[0].line.kind != first.com[0].line.kind) {
    std::abort();
  }
  return 0;
}
