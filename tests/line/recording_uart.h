// A UART side that records what a line end hands it, for the host-line
// tests, on a running HostKernel. Waits are bounded so that a broken end
// fails the test instead of hanging it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_line.h"
#include "runtime/host_kernel.h"

namespace line {

class RecordingUart final : public UartSide {
 public:
  explicit RecordingUart(runtime::HostKernel& kernel) : kernel_(kernel) {}

  // Called with the machine lock held, as the UART model is.
  void receiveCharacter(const Character& character) override {
    std::lock_guard guard(lock_);
    if (full_) ++overruns_;
    bytes_.push_back(static_cast<char>(character.value));
    times_.push_back(kernel_.now());
    ends_.push_back(character.end);
    framings_.push_back(character.framing);
    changed_.notify_all();
  }
  void setModemInputs(const ModemInputs& inputs) override {
    std::lock_guard guard(lock_);
    inputs_ = inputs;
    inputChanges_.push_back(inputs);
    changed_.notify_all();
  }

  // How many characters it takes ahead of their time, as a UART whose
  // interrupt is not due (machine lock held).
  std::size_t arrivalsAhead() override { return ahead_; }
  void setAhead(std::size_t ahead) { ahead_ = ahead; }
  // Until when it says nothing arriving could raise its interrupt
  // (machine lock held).
  runtime::Nanos quietUntil() override { return quietUntil_; }
  void setQuietUntil(runtime::Nanos until) { quietUntil_ = until; }

  // A receiver that the driver does not drain: what arrives now overruns.
  bool receiverFull() const override {
    ++fullQueries_;
    return full_;
  }
  void setFull(bool full) { full_ = full; }  // machine lock held
  int fullQueries() const { return fullQueries_; }
  int overruns() {
    std::lock_guard guard(lock_);
    return overruns_;
  }
  // Waits until the end has asked `count` times whether the receiver is full.
  bool waitForFullQueries(int count) {
    for (int i = 0; i < 10'000 && fullQueries_ < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return fullQueries_ >= count;
  }

  // Waits until `count` bytes have arrived; returns them.
  std::string waitForBytes(std::size_t count) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, kPatience, [&] { return bytes_.size() >= count; });
    return bytes_;
  }
  // Waits until the inputs are `wanted`; returns whether they became so.
  bool waitForInputs(const ModemInputs& wanted) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, kPatience, [&] { return inputs_ == wanted; });
  }

  std::vector<runtime::Nanos> times() {
    std::lock_guard guard(lock_);
    return times_;
  }
  // When each character's stop bit ends, as the end said.
  std::vector<runtime::Nanos> ends() {
    std::lock_guard guard(lock_);
    return ends_;
  }
  std::vector<Framing> framings() {
    std::lock_guard guard(lock_);
    return framings_;
  }
  ModemInputs inputs() {
    std::lock_guard guard(lock_);
    return inputs_;
  }
  std::vector<ModemInputs> inputChanges() {
    std::lock_guard guard(lock_);
    return inputChanges_;
  }

 private:
  static constexpr auto kPatience = std::chrono::seconds(10);

  runtime::HostKernel& kernel_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string bytes_;
  std::vector<runtime::Nanos> times_;
  std::vector<runtime::Nanos> ends_;
  std::vector<Framing> framings_;
  ModemInputs inputs_;
  std::vector<ModemInputs> inputChanges_;
  bool full_ = false;  // machine lock
  std::size_t ahead_ = 0;  // machine lock
  runtime::Nanos quietUntil_ = 0;  // machine lock
  int overruns_ = 0;
  mutable std::atomic<int> fullQueries_{0};
};

inline ModemInputs readyInputs() {
  ModemInputs inputs;
  inputs.cts = inputs.dsr = inputs.dcd = true;
  return inputs;
}

}  // namespace line
