#include "runtime/line_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace runtime {
namespace {

// The open writers, for the signal handler: a fixed table of atomic slots,
// as a handler can neither lock nor allocate.
std::array<std::atomic<LineWriter*>, 8> openWriters{};

void enrol(LineWriter* writer) {
  for (auto& slot : openWriters) {
    LineWriter* empty = nullptr;
    if (slot.compare_exchange_strong(empty, writer)) return;
  }
  // More writers than slots: the extra ones are flushed on exit only.
}

void withdraw(LineWriter* writer) {
  for (auto& slot : openWriters) {
    LineWriter* mine = writer;
    if (slot.compare_exchange_strong(mine, nullptr)) return;
  }
}

}  // namespace

LineWriter::LineWriter(const std::string& path, Flush policy, Open open)
    : policy_(policy), buffer_(new char[kCapacity]) {
  const int how = open == Open::Append ? O_APPEND : O_TRUNC;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | how | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::runtime_error(std::strerror(errno));
  enrol(this);
}

LineWriter::~LineWriter() {
  withdraw(this);
  flush();
  ::close(fd_);
}

void LineWriter::write(std::string_view text) {
  std::size_t used = committed_.load(std::memory_order_relaxed);
  if (used + text.size() > kCapacity) {
    flush();
    used = 0;
    if (text.size() > kCapacity) {
      // Longer than the buffer: straight out, still whole.
      writeAll(text.data(), text.size());
      return;
    }
  }
  std::memcpy(buffer_.get() + used, text.data(), text.size());
  committed_.store(used + text.size(), std::memory_order_release);
  if (policy_ == Flush::PerLine) flush();
}

void LineWriter::flush() {
  const std::size_t length = committed_.load(std::memory_order_relaxed);
  if (length == 0) return;
  flushing_.store(true);
  writeAll(buffer_.get(), length);
  committed_.store(0, std::memory_order_relaxed);
  flushing_.store(false);
}

void LineWriter::writeAll(const char* data, std::size_t length) {
  // A write error (a full disk) loses the rest of the buffer, as a lost
  // line did before buffering; the run goes on, and error() tells a writer
  // whose lines matter.
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd_, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error_ == 0) error_ = n < 0 ? errno : ENOSPC;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void LineWriter::flushAll() {
  for (auto& slot : openWriters) {
    LineWriter* writer = slot.load();
    if (writer == nullptr || !writer->finisher_) continue;
    std::exchange(writer->finisher_, nullptr)();
  }
  for (auto& slot : openWriters) {
    if (LineWriter* writer = slot.load()) writer->flush();
  }
}

void LineWriter::flushAllFromSignal() {
  const int saved = errno;
  for (auto& slot : openWriters) {
    LineWriter* writer = slot.load();
    if (writer == nullptr || writer->flushing_.exchange(true)) continue;
    const std::size_t length = writer->committed_.load(std::memory_order_acquire);
    writer->writeAll(writer->buffer_.get(), length);
    writer->committed_.store(0);
    // Left set: the program is about to die of the signal, and a flush
    // that resumed after this one would write the same lines again.
  }
  errno = saved;
}

}  // namespace runtime
