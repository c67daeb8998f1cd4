/*
 * Turns the text of a replies file into byte strings, one per line. loadReplies reads the file and
 * passes its text to parseReplies, which cuts it at line feeds and has unescape decode each line.
 * Errors in the content gain the path on their way out through loadReplies.
 */
#include "line/simulated/replies_file.h"

#include "line/simulated/instrument_options.h"
#include "runtime/bounded_input.h"

namespace line {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view line, int lineNumber) {
  std::string reply;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      reply += line[i];
      continue;
    }
    const auto bad = [&] {
      return InstrumentOptionError("line " + std::to_string(lineNumber) +
                                   ": bad escape (use \\r, \\n, \\0, \\\\ or \\xHH)");
    };
    if (++i == line.size()) throw bad();
    switch (line[i]) {
      case 'r': reply += '\r'; break;
      case 'n': reply += '\n'; break;
      case '0': reply += '\0'; break;
      case '\\': reply += '\\'; break;
      case 'x': {
        // Both digits must lie within the line: for \x4 at its end, i + 2 equals the size and is
        // refused.
        if (i + 2 >= line.size()) throw bad();
        const int high = hexValue(line[i + 1]);
        const int low = hexValue(line[i + 2]);
        if (high < 0 || low < 0) throw bad();
        // \x41 gives 4 * 16 + 1 = 65, the letter A.
        reply += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default: throw bad();
    }
  }
  return reply;
}

}  // namespace

std::vector<std::string> parseReplies(std::string_view text) {
  std::vector<std::string> replies;
  int lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A final line feed leaves nothing behind it and adds no reply, but a blank line gives an
    // empty one.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Done before unescaping, so a \r written as an escape stays.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    replies.push_back(unescape(line, ++lineNumber));
  }
  return replies;
}

std::vector<std::string> loadReplies(const std::string& path) {
  const std::string item = "replies=" + runtime::shownName(path) + ": ";
  std::string text;
  try {
    text = runtime::readCappedFile("replies", path);
  } catch (const runtime::InputFileError& error) {
    throw InstrumentOptionError(error.what());
  }
  try {
    auto replies = parseReplies(text);
    // Thrown inside the try so that the handler below prefixes the path.
    if (replies.empty()) throw InstrumentOptionError("the file holds no reply");
    return replies;
  } catch (const InstrumentOptionError& error) {
    throw InstrumentOptionError(item + error.what());
  }
}

}  // namespace line
