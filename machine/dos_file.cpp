// DOS text-mode files on the host: the program writes "\n", the file gets
// CR LF, as a DOS run time's text stream does.
#include "platform/dos_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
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
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) {
    va_end(args);
    return length;
  }
  std::vector<char> text(static_cast<std::size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);

  std::string translated;
  translated.reserve(text.size() + 8);
  for (int i = 0; i < length; ++i) {
    if (text[static_cast<std::size_t>(i)] == '\n') translated += '\r';
    translated += text[static_cast<std::size_t>(i)];
  }
  if (std::fwrite(translated.data(), 1, translated.size(), file->stream()) != translated.size()) {
    return -1;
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
