// DOS text-mode files on the host: the program writes "\n", the file gets
// CR LF, as a DOS run time's text stream does.
//
// In real time each flush is a write to the host's file, as the program
// asks. In simulation mode a file opened to write (the log, flushed after
// every line) is written a buffer at a time: a flush per line would cost a
// system call per simulated reading and bound the simulation's speed, and
// the host's disk is no part of the simulated machine, so its timing moves
// nothing. The first flush still goes out at once, so that a file that
// takes nothing (a full device) fails there as in real time; a later
// failure is reported at the next flush or the close. The lines reach the
// file whole however the run ends (runtime::LineWriter).
#include "platform/dos_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine_impl.h"
#include "runtime/line_writer.h"
#include "runtime/plain_format.h"

namespace platform {

class TextFile {
 public:
  explicit TextFile(std::FILE* stream) : stream_(stream) {}
  explicit TextFile(std::unique_ptr<runtime::LineWriter> lines) : lines_(std::move(lines)) {}

  // False on failure, with errno set.
  bool write(std::string_view bytes) {
    if (stream_ != nullptr) return std::fwrite(bytes.data(), 1, bytes.size(), stream_) == bytes.size();
    if (partLine_.empty() && !bytes.empty() && bytes.back() == '\n') {
      // Whole lines, as a log line is: straight to the writer.
      lines_->write(bytes);
      return reported();
    }
    // The writer takes whole lines; a line's start waits for its end.
    partLine_.append(bytes);
    const std::size_t whole = partLine_.rfind('\n');
    if (whole != std::string::npos) {
      lines_->write(std::string_view(partLine_).substr(0, whole + 1));
      partLine_.erase(0, whole + 1);
    }
    return reported();
  }

  int flush() {
    if (stream_ != nullptr) return std::fflush(stream_);
    if (!flushedOnce_) {
      flushedOnce_ = true;
      lines_->flush();
    }
    return reported() ? 0 : EOF;
  }

  int close() {
    if (stream_ != nullptr) return std::fclose(stream_);
    if (!partLine_.empty()) lines_->write(partLine_);  // the file's last, unended line
    lines_->flush();
    return reported() ? 0 : EOF;
  }

 private:
  bool reported() const {
    if (lines_->error() == 0) return true;
    errno = lines_->error();
    return false;
  }

  std::FILE* stream_ = nullptr;
  std::unique_ptr<runtime::LineWriter> lines_;
  std::string partLine_;
  bool flushedOnce_ = false;
};

namespace {

// A simulation's files opened only to write ("w" or "a", with DOS's 't' or
// a 'b'): the ones it buffers.
bool buffered(const std::string& hostMode) {
  const machine::Machine::Impl* machine = machine::Machine::Impl::installed;
  if (machine == nullptr || machine->sim == nullptr) return false;
  return hostMode == "w" || hostMode == "a" || hostMode == "wb" || hostMode == "ab";
}

}  // namespace

TextFile* fopen(const char* name, const char* mode) {
  // A 't' (text) in the mode is DOS's; the host knows only binary streams.
  std::string hostMode;
  for (const char* c = mode; *c != '\0'; ++c) {
    if (*c != 't') hostMode += *c;
  }
  if (buffered(hostMode)) {
    const auto open = hostMode[0] == 'a' ? runtime::LineWriter::Open::Append
                                         : runtime::LineWriter::Open::Truncate;
    try {
      return new TextFile(
          std::make_unique<runtime::LineWriter>(name, runtime::LineWriter::Flush::WhenFull, open));
    } catch (const std::runtime_error&) {
      return nullptr;  // errno says why
    }
  }
  std::FILE* stream = std::fopen(name, hostMode.c_str());
  if (stream == nullptr) return nullptr;
  return new TextFile(stream);
}

int fprintf(TextFile* file, const char* format, ...) {
  // A log line fits the stack buffer, formatted without the C library's
  // general formatter where it can be; a longer text is formatted again
  // into one of its size.
  char small[256];
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  int length = runtime::formatPlain(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) {
    va_copy(copy, args);
    length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
  }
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

  // Each LF as CR LF, into one buffer written at once.
  char dosSmall[2 * sizeof small];
  std::vector<char> dosLarge;
  char* dos = dosSmall;
  if (static_cast<std::size_t>(length) > sizeof small) {
    dosLarge.resize(2 * static_cast<std::size_t>(length));
    dos = dosLarge.data();
  }
  std::size_t used = 0;
  const char* end = text + length;
  for (const char* from = text; from < end;) {
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
    const char* stop = lf != nullptr ? lf : end;
    std::memcpy(dos + used, from, static_cast<std::size_t>(stop - from));
    used += static_cast<std::size_t>(stop - from);
    if (lf == nullptr) break;
    dos[used++] = '\r';
    dos[used++] = '\n';
    from = lf + 1;
  }
  if (!file->write(std::string_view(dos, used))) return -1;
  return length;
}

int fflush(TextFile* file) { return file->flush(); }

int fclose(TextFile* file) {
  const int result = file->close();
  delete file;
  return result;
}

}  // namespace platform
