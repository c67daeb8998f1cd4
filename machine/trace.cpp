#include "machine/trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <stdexcept>

namespace machine {

Trace::Trace(const std::string& path) {
  if (path.empty()) return;
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) throw std::runtime_error("trace=" + path + ": " + std::strerror(errno));
  // Line-buffered, so that what led up to a crash or a kill is on disk.
  std::setvbuf(file_, nullptr, _IOLBF, 0);
}

Trace::~Trace() {
  if (file_ != nullptr) std::fclose(file_);
}

void Trace::emit(Nanos when, const char* format, ...) {
  char text[160];
  const long long seconds = when / kSecond;
  const long long micros = (when % kSecond) / kMicrosecond;
  int length = std::snprintf(text, sizeof text, "%lld.%06lld ", seconds, micros);
  va_list args;
  va_start(args, format);
  length += std::vsnprintf(text + length, sizeof text - static_cast<std::size_t>(length) - 1,
                           format, args);
  va_end(args);
  text[length++] = '\n';

  std::lock_guard guard(lock_);
  for (int i = 0; i < length; ++i) {
    hash_ = (hash_ ^ static_cast<unsigned char>(text[i])) * 0x100000001B3ull;
  }
  if (file_ != nullptr) std::fwrite(text, 1, static_cast<std::size_t>(length), file_);
}

void Trace::portRead(Nanos when, std::uint16_t port, std::uint8_t value) {
  emit(when, "in 0x%04x 0x%02x", port, value);
}

void Trace::portWrite(Nanos when, std::uint16_t port, std::uint8_t value) {
  emit(when, "out 0x%04x 0x%02x", port, value);
}

void Trace::interrupt(Nanos when, int vector) { emit(when, "int 0x%02x", vector); }

void Trace::character(Nanos when, int com, bool transmitted, std::uint8_t value) {
  emit(when, "%s com%d 0x%02x", transmitted ? "tx" : "rx", com, value);
}

void Trace::lines(Nanos when, int com, const line::ModemOutputs& outputs,
                  const line::ModemInputs& inputs) {
  emit(when, "lines com%d dtr=%d rts=%d cts=%d dsr=%d dcd=%d ri=%d", com, outputs.dtr,
       outputs.rts, inputs.cts, inputs.dsr, inputs.dcd, inputs.ri);
}

std::uint64_t Trace::hash() const {
  std::lock_guard guard(lock_);
  return hash_;
}

}  // namespace machine
