#include "line/host/host_tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "line/host/line_error.h"
#include "line/host/line_name.h"

namespace line {
namespace {

constexpr int kInputLines = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG;
constexpr int kOutputLines = TIOCM_DTR | TIOCM_RTS;
// Where the kernel driver cannot wait for a change (cp210x, say), the lines
// are read this often: fast enough for RTS/CTS at the poller's rates, rare
// enough for an adapter that answers each read over USB.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// A change that falls between reading the lines and going back to sleep in
// TIOCMIWAIT wakes nobody; the waiting watcher is woken this often to look
// again.
constexpr auto kWaitBackstop = std::chrono::milliseconds(100);
// The wake-up signal can arrive just before the watcher enters its wait;
// it is sent again until the watcher has gone.
constexpr auto kWakeRetry = std::chrono::milliseconds(10);
constexpr int kWakeTries = 500;

// Unix98 pty slaves (/dev/pts/N) have these majors.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

bool isPtySlave(dev_t device) {
  return major(device) >= kPtySlaveMajorFirst && major(device) <= kPtySlaveMajorLast;
}

// A kernel driver without modem lines refuses their ioctls with one of these.
bool noModemLines(int error) { return error == ENOTTY || error == EINVAL; }

ModemInputs inputsFrom(int lines) {
  ModemInputs inputs;
  inputs.cts = (lines & TIOCM_CTS) != 0;
  inputs.dsr = (lines & TIOCM_DSR) != 0;
  inputs.dcd = (lines & TIOCM_CD) != 0;
  inputs.ri = (lines & TIOCM_RNG) != 0;
  return inputs;
}

// What a line without modem lines reads: ready. RI stays off, as nobody is
// calling.
ModemInputs alwaysReady() {
  ModemInputs inputs;
  inputs.cts = inputs.dsr = inputs.dcd = true;
  return inputs;
}

bool sameFraming(const Framing& a, const Framing& b) {
  return a.baud == b.baud && a.dataBits == b.dataBits && a.parity == b.parity &&
         a.stopBits == b.stopBits;
}

}  // namespace

struct HostTty::Opened {
  std::string path;
  std::unique_ptr<UucpLock> lock;
  int fd = -1;
  TtySettings saved;
  int lines = 0;
  bool hasLines = false;
};

HostTty::Opened HostTty::open(HostIo& io, const std::string& path, bool claim, bool uucpLock) {
  Opened opened;
  opened.path = path;
  // The lock before the device: opening it may already move its lines.
  if (claim && uucpLock) opened.lock = std::make_unique<UucpLock>(path);
  const auto refuse = [&](const char* reason) {
    if (opened.fd >= 0) io.close(opened.fd);
    throw LineError(ttyLineName(path) + ": " + reason);
  };
  opened.fd = io.open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (opened.fd < 0) refuse(std::strerror(errno));
  if (claim && io.lockExclusive(opened.fd) != 0) {
    refuse(errno == EWOULDBLOCK ? std::strerror(EBUSY) : std::strerror(errno));
  }
  if (io.saveSettings(opened.fd, opened.saved) != 0) {
    refuse(errno == ENOTTY ? "not a serial device" : std::strerror(errno));
  }
  // Raw at once, so that nothing is echoed or translated before the driver
  // has set the line up; the rate and frame wait for the driver's, so that
  // a device others use at its own rate is not moved by a start alone.
  if (io.applyRawMode(opened.fd) != 0) refuse(std::strerror(errno));
  // A node with no UART behind it opens and takes termios calls, then
  // fails here with EIO.
  if (io.getModemLines(opened.fd, opened.lines) == 0) {
    opened.hasLines = true;
  } else if (!noModemLines(errno)) {
    refuse(std::strerror(errno));
  }
  return opened;
}

HostTty::HostTty(runtime::HostKernel& kernel, const std::string& path, HostIo& io, bool uucpLock,
                 Notes notes)
    : HostTty(kernel, io, open(io, path, true, uucpLock), std::move(notes)) {}

HostTty::HostTty(runtime::HostKernel& kernel, HostIo& io, Opened&& opened, Notes notes)
    : StreamEnd(kernel, io, opened.fd),
      path_(std::move(opened.path)),
      notes_(std::move(notes)),
      lock_(std::move(opened.lock)),
      saved_(opened.saved),
      savedLines_(opened.lines),
      hasLines_(opened.hasLines) {
  setInputs(hasLines_ ? inputsFrom(opened.lines) : alwaysReady());
}

// A pty's number, once its master has closed, comes round to someone
// else's pty; a link to one may be made again to the new one.
std::string HostTty::goneForGood() const {
  return ptyNode_ ? "a pty named by its number does not come back: not reopened" : std::string();
}

HostTty::~HostTty() {
  stopPump();
  if (watcher_.joinable()) {
    {
      std::lock_guard guard(watchLock_);
      watchStopping_ = true;
    }
    watchWake_.notify_all();
    backstop_.join();
    for (int i = 0; i < kWakeTries; ++i) {
      io_.interruptModemWait(watcher_);
      std::unique_lock guard(watchLock_);
      if (watchWake_.wait_for(guard, kWakeRetry, [this] { return watchDone_; })) break;
    }
    watcher_.join();
  }
  // Put back what the device had; on a hung-up device these fail, harmlessly.
  io_.restoreSettings(fd_, saved_);
  if (hasLines_) {
    if (savedLines_ & kOutputLines) io_.raiseModemLines(fd_, savedLines_ & kOutputLines);
    if (~savedLines_ & kOutputLines) io_.lowerModemLines(fd_, ~savedLines_ & kOutputLines);
  }
  io_.close(fd_);
}

std::unique_ptr<HostTty> HostTty::createPty(runtime::HostKernel& kernel, std::string& slavePath,
                                            HostIo& io) {
  // Every master is the one /dev/ptmx node: a lock on it would be a lock
  // on all ptys.
  std::unique_ptr<HostTty> end(new HostTty(kernel, io, open(io, "/dev/ptmx", false, false), nullptr));
  char path[128];
  if (::grantpt(end->fd_) != 0 || ::unlockpt(end->fd_) != 0 ||
      ::ptsname_r(end->fd_, path, sizeof path) != 0) {
    throw LineError(std::string("pty: ") + std::strerror(errno));
  }
  slavePath = path;
  return end;
}

std::function<std::unique_ptr<StreamEnd>()> HostTty::opener(runtime::HostKernel& kernel,
                                                            std::string path, bool uucpLock,
                                                            Notes notes) {
  auto opened = std::make_shared<std::optional<dev_t>>();  // the device last opened
  return [&kernel, path = std::move(path), uucpLock, notes = std::move(notes),
          opened]() -> std::unique_ptr<StreamEnd> {
    // The node named itself, not a link: a link made again to the same
    // number is someone's way of saying it is the new pty (socat, udev).
    struct stat status;
    bool ptyNode = false;
    if (::lstat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode)) {
      ptyNode = isPtySlave(status.st_rdev);
      if (ptyNode && *opened == status.st_rdev) throw LineError(ttyLineName(path) + ": its pty has gone");
      *opened = status.st_rdev;
    }
    auto end = std::make_unique<HostTty>(kernel, path, systemHostIo(), uucpLock, notes);
    end->ptyNode_ = ptyNode;
    return end;
  };
}

void HostTty::attach(UartSide& uart) {
  StreamEnd::attach(uart);
  if (!hasLines_) return;
  watcher_ = std::thread([this] { watchModemLines(); });
  backstop_ = std::thread([this] {
    std::unique_lock guard(watchLock_);
    while (!watchWake_.wait_for(guard, kWaitBackstop, [this] { return watchStopping_; })) {
      io_.interruptModemWait(watcher_);
    }
  });
}

void HostTty::setModemOutputs(const ModemOutputs& outputs) {
  if (!hasLines_ || streamEnded()) return;
  int raise = 0;
  int lower = 0;
  // The first call sets both lines, whatever the device had.
  if (!outputs_ || outputs.dtr != outputs_->dtr) (outputs.dtr ? raise : lower) |= TIOCM_DTR;
  if (!outputs_ || outputs.rts != outputs_->rts) (outputs.rts ? raise : lower) |= TIOCM_RTS;
  outputs_ = outputs;
  // A failure here is a device that has gone; the reader sees that too.
  if (raise != 0) io_.raiseModemLines(fd_, raise);
  if (lower != 0) io_.lowerModemLines(fd_, lower);
}

void HostTty::framingChanged(const Framing& framing) {
  StreamEnd::framingChanged(framing);
  if (streamEnded() || (applied_ && sameFraming(framing, *applied_))) return;
  applied_ = framing;
  // A rate the device cannot do leaves it at its old one: the two sides
  // then garble each other, as they would on a real cable.
  io_.applyFraming(fd_, framing);
  rateNote_.clear();
  const auto rate = static_cast<unsigned>(std::lround(framing.baud));
  const unsigned taken = standardRateNear(framing.baud);
  if (saved_.plain && taken != rate) {
    rateNote_ = ttyLineName(path_) + ": " + std::to_string(rate) +
                " baud is no standard rate, and the device takes only those: it runs at " +
                std::to_string(taken) + " baud";
  }
}

void HostTty::transmitCharacter(const Character& character) {
  noteRate();
  StreamEnd::transmitCharacter(character);
}

void HostTty::fromHost(const std::uint8_t* data, std::size_t size) {
  noteRate();
  StreamEnd::fromHost(data, size);
}

// Said when a character goes at the rate, not when it is set: the driver's
// probe sets a divisor no character is sent with.
void HostTty::noteRate() {
  if (rateNote_.empty()) return;
  if (notes_) notes_(rateNote_);
  rateNote_.clear();
}

void HostTty::onStreamEnded() {
  std::lock_guard guard(watchLock_);
  watchStopping_ = true;
  watchWake_.notify_all();
}

void HostTty::watchModemLines() {
  bool canWait = true;
  for (;;) {
    {
      std::unique_lock guard(watchLock_);
      if (watchStopping_) break;
      if (!canWait) {
        if (watchWake_.wait_for(guard, kPollInterval, [this] { return watchStopping_; })) break;
      }
    }
    if (canWait && io_.waitModemChange(fd_, kInputLines) != 0) {
      if (noModemLines(errno)) {
        canWait = false;
        continue;
      }
      if (errno != EINTR) {  // the device has gone
        refreshInputs();
        break;
      }
    }
    refreshInputs();
  }
  {
    std::lock_guard guard(watchLock_);
    watchDone_ = true;
  }
  watchWake_.notify_all();
}

void HostTty::refreshInputs() {
  int lines = 0;
  const bool read = io_.getModemLines(fd_, lines) == 0;
  std::lock_guard guard(kernel_.machineLock());
  // A device that no longer answers has no lines up.
  setInputs(read ? inputsFrom(lines) : ModemInputs{});
}

}  // namespace line
