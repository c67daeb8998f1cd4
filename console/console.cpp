#include "console/console.h"

#include <unistd.h>

#include <algorithm>

#include "console/dump.h"
#include "console/keys.h"
#include "runtime/idle_leap.h"
#include "runtime/kernel.h"

namespace console {
Console* installedConsole = nullptr;

namespace {

// Static so that a signal handler can format the dump without allocating.
char dumpBuffer[kDumpCapacity];

// How long a blocking read with a terminal waits before looking again at
// the script and the clock.
constexpr std::chrono::milliseconds kTerminalLook{20};

}  // namespace

void install(Console* console) { installedConsole = console; }

Console::Console(Settings settings)
    : display_(std::move(settings.display)),
      script_(std::move(settings.script)),
      dumpFd_(settings.dumpFd),
      onIdle_(std::move(settings.onIdle)) {}

void Console::draw() {
  display_->draw(screen_);
  for (; bellsRung_ < screen_.bells(); ++bellsRung_) display_->ringBell();
}

void Console::pumpInput() {
  if (display_ != nullptr) {
    if (display_->readInput(terminalBytes_)) lastTerminalByte_ = std::chrono::steady_clock::now();
    show();  // the terminal may have been resized
    while (!terminalBytes_.empty()) {
      const bool complete = std::chrono::steady_clock::now() - lastTerminalByte_ >= kEscapeDelay;
      const auto key = decodeTerminalKey(terminalBytes_, complete);
      if (!key) break;
      keys_ += key->dos;
      terminalBytes_.erase(0, key->consumed);
    }
  }
  script_.pump(runtime::kernel().now(), screen_, keys_);
}

std::uint8_t Console::takeKey() {
  const auto key = static_cast<std::uint8_t>(keys_.front());
  keys_.erase(0, 1);
  keyWaitStart_.reset();
  return key;
}

bool Console::keyWaiting() {
  pumpInput();
  if (keys_.empty()) {
    noteKeyPoll();
    runtime::idlePoll(false);
    pumpInput();
  } else {
    runtime::idlePoll(true);
  }
  if (!keys_.empty()) keyWaitStart_.reset();
  return !keys_.empty();
}

std::optional<runtime::Nanos> Console::nextInputTime() const {
  std::optional<runtime::Nanos> next = script_.nextTime();
  const runtime::Kernel& kernel = runtime::kernel();
  if (kernel.simulated()) return next;
  const auto earliest = [&next](runtime::Nanos when) {
    if (!next || when < *next) next = when;
  };
  if (!terminalBytes_.empty()) {
    earliest(kernel.now() + std::chrono::duration_cast<std::chrono::nanoseconds>(kEscapeDelay).count());
  }
  if (headless() && !next && keyWaitStart_) earliest(*keyWaitStart_ + kIdleTimeout);
  return next;
}

// A wait for a key is a run of keyboard polls with no port access and no
// clock reading between them (a pause reads the clock; a running test does
// port I/O). Without a terminal nobody can type, so once the script has
// nothing more to give such a wait ends the run after kIdleTimeout.
void Console::noteKeyPoll() {
  const runtime::Nanos now = runtime::kernel().now();
  const PollCounts counts{runtime::activity().portAccesses.load(), runtime::activity().clockReads.load()};
  if (!keyWaitStart_ || counts != lastPoll_) keyWaitStart_ = now;
  lastPoll_ = counts;
  if (headless() && !script_.nextTime() && now - *keyWaitStart_ >= kIdleTimeout) onIdle_();
}

std::uint8_t Console::readKey() {
  for (;;) {
    pumpInput();
    if (!keys_.empty()) return takeKey();
    waitForKey();
  }
}

void Console::waitForKey() {
  runtime::Kernel& kernel = runtime::kernel();
  const runtime::Nanos now = kernel.now();
  std::optional<runtime::Nanos> until = script_.nextTime();
  if (headless() && !until) {
    if (!keyWaitStart_) keyWaitStart_ = now;
    const runtime::Nanos deadline = *keyWaitStart_ + kIdleTimeout;
    if (now >= deadline) onIdle_();
    until = deadline;
  }
  if (display_ == nullptr) {
    kernel.waitUntil(*until);
    return;
  }
  // A person may type at any moment: look at the terminal often, and again
  // soon after a lone Escape to tell it from a sequence.
  const auto look = terminalBytes_.empty() ? kTerminalLook : kEscapeDelay;
  const runtime::Nanos step = std::chrono::duration_cast<std::chrono::nanoseconds>(look).count();
  runtime::Nanos next = now + step;
  if (until) next = std::min(next, *until);
  if (kernel.simulated()) {
    display_->waitForInput(look);
    kernel.waitUntil(next);
  } else if (next > now) {
    display_->waitForInput(std::chrono::milliseconds((next - now + runtime::kMillisecond - 1) / runtime::kMillisecond));
  }
}

void Console::delay(std::uint16_t milliseconds) {
  runtime::Kernel& kernel = runtime::kernel();
  kernel.waitUntil(kernel.now() + static_cast<runtime::Nanos>(milliseconds) * runtime::kMillisecond);
}

void Console::writeDump() {
  if (dumpFd_ < 0) return;
  const std::size_t length = formatDump(screen_, dumpBuffer);
  if (::lseek(dumpFd_, 0, SEEK_SET) != 0) return;
  std::size_t done = 0;
  while (done < length) {
    const ssize_t wrote = ::write(dumpFd_, dumpBuffer + done, length - done);
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
  (void)::ftruncate(dumpFd_, static_cast<off_t>(length));
}

void Console::finish() {
  if (finished_.exchange(true)) return;
  if (display_ != nullptr) display_->restore();
  writeDump();
}

void Console::finishFromSignal() {
  if (finished_.exchange(true)) return;
  if (display_ != nullptr) display_->restoreFromSignal();
  writeDump();
}

}  // namespace console
