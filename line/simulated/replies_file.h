// The instrument's replies file: one reply per line, with escapes for the
// bytes a text editor cannot show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace line {

// Splits `text` into replies, one per line. A line may end in LF or CR LF;
// a final line without a line end counts. Escapes: \r \n \0 \\ and \xHH.
// Throws InstrumentOptionError naming the line of a bad escape.
std::vector<std::string> parseReplies(std::string_view text);

// Reads and parses the file at `path`. Throws InstrumentOptionError
// ("replies=PATH: reason") when it cannot be read, is bad or holds no line.
std::vector<std::string> loadReplies(const std::string& path);

}  // namespace line
