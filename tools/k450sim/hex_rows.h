// --verbose's view of a request or reply: the bytes in rows of sixteen, hex
// then text, as serial terminals show them, so that CR, LF, NUL and 0xFF
// are plain to see.
#pragma once

#include <string>
#include <string_view>

namespace tools {

// "  0000  59 40 0A  Y@." and so on, one row per sixteen bytes, each row
// ended by '\n'; a byte outside printable ASCII shows as '.' in the text.
std::string hexRows(std::string_view bytes);

}  // namespace tools
