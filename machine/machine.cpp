#include "machine/machine.h"

#include <pthread.h>
#include <signal.h>

#include <stdexcept>
#include <string>

#include "machine/machine_impl.h"
#include "version/version.h"

namespace machine {

using runtime::installKernel;

namespace {

constexpr std::array<std::uint16_t, 4> kComBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::array<int, 4> kComIrq = {4, 3, 4, 3};

Machine* installedMachine = nullptr;

std::unique_ptr<Wave> makeWave(const Board& board, Kernel& kernel) {
  if (board.wave.empty() && board.wire.empty()) return nullptr;
  std::array<bool, 4> ports{};
  for (std::size_t i = 0; i < ports.size(); ++i) ports[i] = board.com[i].fitted;
  return std::make_unique<Wave>(board.wave, board.wire, kernel, ports, version::versionLine("k450demo"),
                                board.text);
}

std::string comItem(int com) { return "com" + std::to_string(com); }

// Threads started while one exists leave the process's asynchronous signals
// (stop requests, a terminal resize) to the thread that made them, the
// program's: its idle wait ends on them at once, where a signal taken by a
// device thread would go unseen until the wait's backstop.
class SignalsStayWithCaller {
 public:
  SignalsStayWithCaller() {
    sigset_t routed;
    sigemptyset(&routed);
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH}) sigaddset(&routed, signal);
    pthread_sigmask(SIG_BLOCK, &routed, &saved_);
  }
  ~SignalsStayWithCaller() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsStayWithCaller(const SignalsStayWithCaller&) = delete;
  SignalsStayWithCaller& operator=(const SignalsStayWithCaller&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

// ---- Machine ---------------------------------------------------------------

Machine::Machine(const Board& board, const Cabling& cabling) {
  if (installedMachine != nullptr) throw std::logic_error("a machine is already running");
  impl_ = std::make_unique<Impl>(board, cabling);
  installedMachine = this;
}

Machine::~Machine() {
  impl_.reset();
  installedMachine = nullptr;
}

Machine& Machine::current() { return *installedMachine; }
const Board& Machine::board() const { return impl_->board; }
Kernel& Machine::kernel() { return *impl_->kernel; }
SimKernel* Machine::simKernel() { return impl_->sim.get(); }
HostKernel* Machine::hostKernel() { return impl_->host.get(); }
std::uint64_t Machine::traceHash() const {
  auto guard = impl_->lockDevices();
  return impl_->trace.hash();
}

void Machine::settle() {
  auto guard = impl_->lockDevices();
  for (const auto& uart : impl_->uarts) {
    if (uart) uart->settle();
  }
  impl_->trace.flush();
  if (impl_->wave) impl_->wave->flush();
}

void Machine::cable(int com, std::shared_ptr<platform::End> end) {
  std::shared_ptr<platform::End> old = impl_->recable(com, std::move(end));
  // `old` goes here, with no lock held: a host end stops its threads.
}

// ---- Impl ------------------------------------------------------------------

Machine::Impl::Impl(const Board& parts, const Cabling& cabling)
    : board(parts),
      sim(parts.mode == Mode::Sim ? std::make_unique<SimKernel>(parts.seed) : nullptr),
      host(parts.mode == Mode::Host ? std::make_unique<HostKernel>() : nullptr),
      kernel(sim ? static_cast<Kernel*>(sim.get()) : host.get()),
      trace(parts.trace, parts.mode == Mode::Sim ? runtime::LineWriter::Flush::WhenFull : runtime::LineWriter::Flush::PerLine),
      wave(makeWave(parts, *kernel)),
      pic(parts.picImr),
      cpu(host != nullptr) {
  const SignalsStayWithCaller routing;
  pic.watch(wave.get());
  cpu.watch(wave.get());
  wire();
  {
    auto guard = lockDevices();
    cableAll(cabling);
  }
  installed = this;
  installKernel(kernel);
  if (sim) {
    sim->setInterruptCheck([this] { takePendingInterrupt(); }, &pic.intOutput());
    sim->attachPreemptionHook();
  } else {
    interrupts = std::make_unique<InterruptThread>(*host, pic, cpu,
                                                   [this](int vector) { delivered(vector); });
    pic.onChange([this] {
      if (interrupts) interrupts->requestChanged();
    });
    host->start();
    interrupts->start();
  }
}

Machine::Impl::~Impl() {
  // A program that ends with interrupts disabled must not leave the
  // interrupt thread waiting for the CPU lock.
  cpu.enable();
  if (interrupts) interrupts->stop();
  if (host) host->stop();
  std::array<std::shared_ptr<platform::End>, 4> ends;
  {
    auto guard = lockDevices();
    for (std::size_t i = 0; i < uarts.size(); ++i) {
      if (uarts[i]) ends[i] = uarts[i]->uncable();
    }
  }
  ends = {};  // host ends restore their devices here, with no lock held
  uarts = {};
  installKernel(nullptr);
  installed = nullptr;
}

void Machine::Impl::wire() {
  bus.map(Pic::kBase, Pic::kPorts, pic);
  for (int i = 0; i < 4; ++i) {
    const Board::Port& port = board.com[static_cast<std::size_t>(i)];
    if (!port.fitted) continue;
    const int irq = kComIrq[static_cast<std::size_t>(i)];
    auto& irqLine = irqLines[static_cast<std::size_t>(irq)];
    if (!irqLine) irqLine = std::make_unique<IrqLine>(pic, irq);
    const int com = i + 1;
    Uart::Hooks hooks;
    hooks.irqLine = irqLine.get();
    hooks.trace = &trace;
    hooks.com = com;
    auto& uart = uarts[static_cast<std::size_t>(i)];
    uart = std::make_unique<Uart>(*kernel, port.uart, port.powerOnMcr, std::move(hooks));
    uart->watch(wave.get(), com);
    bus.map(kComBase[static_cast<std::size_t>(i)], Uart::kPorts, *uart);
  }
}

void Machine::Impl::cableAll(const Cabling& cabling) {
  Ends ends = cabling(*kernel, host.get());
  for (int i = 0; i < 4; ++i) {
    auto& uart = uarts[static_cast<std::size_t>(i)];
    if (!uart) continue;
    uart->cable(ends[static_cast<std::size_t>(i)]);
    uart->clearModemDeltas();  // power-on reset
  }
}

std::shared_ptr<platform::End> Machine::Impl::recable(int com, std::shared_ptr<platform::End> end) {
  if (com < 1 || com > 4 || !uarts[static_cast<std::size_t>(com - 1)]) {
    throw std::invalid_argument(comItem(com) + " has no UART");
  }
  const SignalsStayWithCaller routing;
  auto guard = lockDevices();
  return uarts[static_cast<std::size_t>(com - 1)]->cable(std::move(end));
}

void Machine::Impl::enable() {
  cpu.enable();
  if (sim) sim->preempt();
  if (interrupts) interrupts->interruptsEnabled();
}

// A request that came while a handler ran is taken as soon as it returns,
// as a CPU takes it straight after IRET, not at some later preemption point:
// in a wait that point lies past the next event, by when a receiver one
// character deep may have overrun.
void Machine::Impl::takePendingInterrupt() {
  while (cpu.interruptible() && pic.intOutput()) {
    const int vector = pic.acknowledge();
    delivered(vector);
    cpu.runHandler(vector);
  }
}

}  // namespace machine
