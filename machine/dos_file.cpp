// DOS text-mode files on the host: the program writes "\n", the file gets
// CR LF, as a DOS run time's text stream does.
#include "platform/dos_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

class TextFile {
 public:
  explicit TextFile(std::FILE* stream) : stream_(stream) {}
  std::FILE* stream() const { return stream_; }

 private:
  std::FILE* stream_;
};

TextFile* fopen(const char* name, const char* mode) {
  // A 't' (text) in the mode is DOS's; the host knows only binary streams.
  std::string hostMode;
  for (const char* c = mode; *c != '\0'; ++c) {
    if (*c != 't') hostMode += *c;
  }
  std::FILE* stream = std::fopen(name, hostMode.c_str());
  if (stream == nullptr) return nullptr;
  return new TextFile(stream);
}

int fprintf(TextFile* file, const char* format, ...) {
  // A log line fits the stack buffers; a longer text is formatted again
  // into one of its size.
  char small[256];
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) {
    va_end(args);
    return length;
  }
  std::vector<char> large;
  const char* text = small;
  if (static_cast<std::size_t>(length) >= sizeof small) {
    large.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, args);
    text = large.data();
  }
  va_end(args);

  // Written in pieces between the LFs, each LF as CR LF.
  const char* end = text + length;
  for (const char* from = text; from < end;) {
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
    const char* stop = lf != nullptr ? lf : end;
    const auto size = static_cast<std::size_t>(stop - from);
    if (std::fwrite(from, 1, size, file->stream()) != size) return -1;
    if (lf == nullptr) break;
    if (std::fwrite("\r\n", 1, 2, file->stream()) != 2) return -1;
    from = lf + 1;
  }
  return length;
}

int fflush(TextFile* file) { return std::fflush(file->stream()); }

int fclose(TextFile* file) {
  const int result = std::fclose(file->stream());
  delete file;
  return result;
}

}  // namespace platform
