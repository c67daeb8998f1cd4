#include "line/host/fd_pump.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace line {
namespace {

constexpr std::size_t kReadChunk = 4096;

bool isSocket(int fd) {
  struct stat status;
  return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

FdPump::FdPump(runtime::HostKernel& kernel, HostIo& io, int fd, Handlers handlers)
    : kernel_(kernel), io_(io), fd_(fd), socket_(isSocket(fd)), handlers_(std::move(handlers)) {
  watch_ = kernel_.watch(fd_, 0, [this](short revents) { ready(revents); });
  watchFor();
}

FdPump::~FdPump() {
  kernel_.unwatch(watch_);
  kernel_.cancel(failureReport_);
  kernel_.cancel(heldRead_);
}

ssize_t FdPump::put(const std::uint8_t* data, std::size_t size) {
  ssize_t n;
  do {
    n = socket_ ? io_.send(fd_, data, size) : io_.write(fd_, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

void FdPump::send(const std::uint8_t* data, std::size_t size) {
  if (ended_) return;
  // With nothing queued ahead, straight to the host: a character sent
  // costs no wait for the descriptor.
  if (outgoing_.empty()) {
    const ssize_t n = put(data, size);
    if (n == static_cast<ssize_t>(size)) return;
    if (n < 0 && errno != EAGAIN) {
      // The stream has gone (EIO, EPIPE, a reset): nothing of this was
      // sent, and nothing after it will be. Said from an event of its own:
      // the caller is in the middle of sending a character.
      const std::string reason = std::strerror(errno);
      ended_ = true;
      failureReport_ = kernel_.schedule(kernel_.now(), [this, reason] {
        failureReport_ = 0;
        handlers_.ended(reason);
      });
      applyEvents();
      return;
    }
    const std::size_t done = n > 0 ? static_cast<std::size_t>(n) : 0;
    data += done;
    size -= done;
  }
  outgoing_.insert(outgoing_.end(), data, data + size);
  applyEvents();
}

void FdPump::end(const std::string& reason) {
  ended_ = true;
  outgoing_.clear();
  watchFor();
  handlers_.ended(reason);
}

bool FdPump::writeQueued() {
  std::size_t done = 0;
  while (done < outgoing_.size()) {
    const ssize_t n = put(outgoing_.data() + done, outgoing_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      end(n < 0 ? std::strerror(errno) : "closed");
      return false;
    }
  }
  outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(done));
  return true;
}

void FdPump::watchFor() {
  reading_ = false;
  runtime::Nanos until = 0;
  if (!ended_ && !readDone_ && handlers_.room() > 0) {
    if (handlers_.quietUntil) until = handlers_.quietUntil();
    if (until <= kernel_.now()) until = 0;
    reading_ = until == 0;
  }
  if (until != 0) {
    holdReading(until);
  } else {
    resumeReading();
  }
  applyEvents();
}

void FdPump::applyEvents() {
  // With no room and nothing to write the descriptor is left out: a
  // hung-up stream would report POLLHUP at once, again and again.
  const bool writing = !ended_ && !outgoing_.empty();
  kernel_.setEvents(watch_, static_cast<short>((reading_ && !ended_ ? POLLIN : 0) |
                                               (writing ? POLLOUT : 0)));
}

void FdPump::holdReading(runtime::Nanos until) {
  if (unwatchedSince_ < 0) unwatchedSince_ = kernel_.now();
  if (heldRead_ != 0 && heldReadAt_ == until) return;
  kernel_.cancel(heldRead_);
  heldReadAt_ = until;
  heldRead_ = kernel_.schedule(until, [this] {
    heldRead_ = 0;
    if (ended_) return;
    readSome(POLLIN);
    if (!ended_) watchFor();
  });
}

void FdPump::resumeReading() {
  kernel_.cancel(heldRead_);
  heldRead_ = 0;
}

void FdPump::ready(short revents) {
  if (ended_) return;
  if ((revents & POLLOUT) != 0 && !writeQueued()) return;
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) readSome(revents);
  if (!ended_) watchFor();
}

void FdPump::readSome(short revents) {
  const std::size_t room = readDone_ ? 0 : handlers_.room();
  if (room == 0) {
    // A half-closed socket reports neither.
    if ((revents & (POLLHUP | POLLERR)) != 0) end("hung up");
    return;
  }
  std::uint8_t buffer[kReadChunk];
  const ssize_t n = io_.read(fd_, buffer, std::min(room, sizeof buffer));
  const runtime::Nanos arrived = unwatchedSince_ >= 0 ? unwatchedSince_ : kernel_.now();
  unwatchedSince_ = -1;
  if (n > 0) {
    handlers_.received(buffer, static_cast<std::size_t>(n), arrived);
  } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    return;
  } else if (n == 0 && handlers_.readEnded) {
    readDone_ = true;
    handlers_.readEnded();
  } else {
    // End of file (a hung-up tty, a closed socket) or an error (EIO).
    end(n < 0 ? std::strerror(errno) : "hung up");
  }
}

}  // namespace line
