// Power-on: builds the emulated PC from K450_MACHINE before the program's
// main runs, and takes it down, exactly once, however the run ends.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "boot/cabling.h"
#include "boot/description.h"
#include "boot/program_options.h"
#include "boot/refusal.h"
#include "console/console.h"
#include "console/key_script.h"
#include "line/host/uucp_lock.h"
#include "machine/clocks.h"
#include "runtime/line_writer.h"
#include "machine/machine.h"
#include "runtime/bounded_input.h"
#include "runtime/idle_leap.h"
#include "runtime/kernel.h"
#include "runtime/sim_kernel.h"

namespace boot {

using runtime::setNextInputTime;
namespace {

constexpr int kRefusedStatus = 2;
constexpr int kLimitStatus = 124;
constexpr int kIdleStatus = 125;

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

[[noreturn]] void refuse(const std::string& why) {
  std::fputs(refusalText(why).c_str(), stderr);
  std::_Exit(kRefusedStatus);
}

std::string readFile(const std::string& item, const std::string& path) {
  try {
    return runtime::readCappedFile(item, path);
  } catch (const runtime::InputFileError& error) {
    refuse(error.what());
  }
}

std::string noKeysRefusal() {
  const char* which = ::isatty(STDIN_FILENO) ? "standard output" : "standard input";
  return std::string(which) +
         " is not a terminal and there is no key script: run it in a terminal, or give it keys with "
         "K450_MACHINE=\"console=headless keys=FILE\" (see the manual page)";
}

// The emulated PC, with its kernel and every device.
struct Hardware {
  std::unique_ptr<DescribedMachine> machine;
  runtime::SimKernel* sim = nullptr;
};

Hardware switchOn(const Description& description) {
  Hardware hardware;
  try {
    hardware.machine = std::make_unique<DescribedMachine>(description);
  } catch (const std::exception& error) {
    refuse(error.what());
  }
  hardware.sim = hardware.machine->simKernel();
  machine::setCalendarStart(hardware.sim != nullptr ? machine::simulatedCalendarStart(description.seed)
                                                    : machine::hostCalendarStart());
  return hardware;
}

class PoweredMachine {
 public:
  PoweredMachine() {
    const char* text = std::getenv("K450_MACHINE");
    try {
      description_ = parseDescription(text != nullptr ? text : "");
    } catch (const DescriptionError& error) {
      refuse(error.what());
    }

    console::Settings settings;
    if (!description_.keys.empty()) {
      try {
        settings.script = console::KeyScript(console::parseKeyScript(readFile("keys", description_.keys)));
      } catch (const console::ScriptError& error) {
        refuse("keys=" + runtime::shownName(description_.keys) + ": " + error.what());
      }
    }
    if (!description_.screen.empty()) {
      settings.dumpFd = ::open(description_.screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (settings.dumpFd < 0) refuse("screen=" + runtime::shownName(description_.screen) + ": " + std::strerror(errno));
    }
    bool terminal = description_.console == ConsoleKind::Terminal;
    if (description_.console == ConsoleKind::Auto) {
      terminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
      // Nothing could ever press a key: say so now rather than after the
      // idle rule's minute.
      if (!terminal && description_.keys.empty()) refuse(noKeysRefusal());
    }
    settings.onIdle = [] {
      current->stop(kIdleStatus, "waited 60 s for a key with no key script left to press one");
    };

    // Ours before the terminal library's, so that it installs none of its own.
    for (int signal : kSignals) std::signal(signal, &onSignal);
    // The machine first: a cable that cannot be connected is refused before
    // anything is drawn.
    hardware_ = switchOn(description_);
    if (terminal) {
      try {
        settings.display = console::openTerminal();
        runtime::setInputDescriptor(STDIN_FILENO);
      } catch (const std::exception& error) {
        hardware_.machine.reset();
        refuse(error.what());
      }
    }
    if (hardware_.sim != nullptr && description_.limitSeconds) {
      const auto limit = static_cast<runtime::Nanos>(*description_.limitSeconds * static_cast<double>(runtime::kSecond));
      hardware_.sim->setLimit(limit, [] {
        char why[96];
        std::snprintf(why, sizeof why, "simulation limit of %g virtual seconds reached",
                      *current->description_.limitSeconds);
        current->stop(kLimitStatus, why);
      });
    }
    console_ = std::make_unique<console::Console>(std::move(settings));
    console::install(console_.get());
    setNextInputTime([] { return current->console_->nextInputTime(); });
    std::atexit(&onExit);
  }

  // A run stopped from inside the machine (a limit hit at a preemption
  // point): the stack is still in the kernel, so a simulated machine is not
  // destroyed; it has no threads and no host devices.
  [[noreturn]] void stop(int status, const std::string& why) {
    console_->finish();
    // What has reached a UART by now belongs in the trace.
    if (hardware_.sim != nullptr) hardware_.machine->settle();
    // The trace, the wave and the instrument's journal are not destroyed
    // on this path: what they hold goes out now.
    runtime::LineWriter::flushAll();
    // In host mode it is called from the program's own thread (the idle
    // rule), outside the machine: take it down so that host devices are
    // put back and its threads end.
    if (hardware_.sim == nullptr) hardware_.machine.reset();
    std::fputs(refusalText(why).c_str(), stderr);
    std::fflush(nullptr);
    std::_Exit(status);
  }

  static PoweredMachine* current;

 private:
  // exit() or a return from main: the program is outside the machine, which
  // can be taken down in order.
  static void onExit() {
    current->console_->finish();
    // A file the program left open (a simulation buffers its writes).
    runtime::LineWriter::flushAll();
    current->hardware_.machine.reset();
  }

  static void onSignal(int signal) {
    // The machine is not taken down on this path: a device lock left behind
    // would keep every other program off the port.
    line::removeUucpLocksFromSignal();
    // What the trace holds in its buffer leads up to the signal.
    runtime::LineWriter::flushAllFromSignal();
    static std::atomic<bool> handling{false};
    if (!handling.exchange(true) && current != nullptr && current->console_ != nullptr) {
      current->console_->finishFromSignal();
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }

  Description description_;
  Hardware hardware_;
  std::unique_ptr<console::Console> console_;
};

PoweredMachine* PoweredMachine::current = nullptr;

// Built during static initialisation, before main. Never destroyed: onExit
// takes the machine down, and the console must outlive every exit path.
struct PowerOn {
  PowerOn() {
    answerProgramOptions();
    PoweredMachine::current = new PoweredMachine;
  }
} powerOn;

}  // namespace
}  // namespace boot
