// comN.record=PATH: the dialog at a UART's pins, written as a script
// (line/protocol/dialog_script.h) that umockdev-run replays to a program on
// a tty and script: replays to the UART. It sits on the cable between the
// UART and its far end, whatever that is, and passes every call on as it
// came.
//
// A w block is what the UART sent, an r block what the far end sent, each
// character at the end of its stop bit (virtual time in simulation, the
// machine's clock in host mode). Characters of one direction less than
// 10 ms apart make one block, as umockdev-record merges a program's reads
// and writes; a block's DELAY runs from the last character of the block
// before to its own first, as umockdev-record times an operation when its
// first read or write returns. The far end's rate and frame (from the
// characters it sends) and its modem outputs (the UART's CTS, DSR, DCD and
// RI) go in #k450 comments, each when it changes; a comment ends the block
// before it.
//
// A block is written once it has ended: when the other direction or a
// comment comes, a character 10 ms or more later, at settle(), when the
// recorder goes, or, in simulation, when the files are flushed at a stop
// inside the machine (runtime::LineWriter's finisher). Characters the far end hands over ahead of their time
// are written once their time has come, and not at all if it takes them
// back. The file gets whole lines only (runtime/line_writer.h): a run
// killed at any point leaves it on a line's end, without the block that was
// still open. Calls come as they do to any end: in host mode with the
// machine lock held.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/serial_line.h"
#include "runtime/kernel.h"
#include "runtime/line_writer.h"

namespace line {

class DialogRecorder final : public platform::End, private platform::UartSide {
 public:
  // Creates `path` (emptied). Throws std::runtime_error naming the reason
  // when it cannot.
  DialogRecorder(std::shared_ptr<platform::End> far, runtime::Kernel& kernel, const std::string& path,
                 runtime::LineWriter::Flush policy);
  // Takes the far end down first, then writes what has come by now.
  // Machine lock not held.
  ~DialogRecorder() override;
  DialogRecorder(const DialogRecorder&) = delete;
  DialogRecorder& operator=(const DialogRecorder&) = delete;

  void attach(platform::UartSide& uart) override;
  void transmitCharacter(const platform::Character& character) override;
  void setModemOutputs(const platform::ModemOutputs& outputs) override;
  void framingChanged(const platform::Framing& framing) override;

  // Writes what has reached the pins by now and ends the open block.
  // Machine lock held.
  void settle();

 private:
  // The UART's side, as the far end drives it.
  void receiveCharacter(const platform::Character& character) override;
  void receiveRun(std::span<const platform::Character> run) override;
  std::size_t arrivalsAhead() override;
  std::size_t withdrawArrivals(runtime::Nanos after) override;
  runtime::Nanos quietUntil() override;
  void setModemInputs(const platform::ModemInputs& inputs) override;
  bool receiverFull() const override;

  // A character from the far end, written now or once its time has come.
  void received(const platform::Character& character, runtime::Nanos now);
  // The far end's characters whose stop bits have ended by `now`.
  void catchUp(runtime::Nanos now);
  // One that has reached the pins at `at`.
  void fromFar(const platform::Character& character, runtime::Nanos at);
  void character(char op, std::uint8_t value, runtime::Nanos at);
  void endBlock();
  // Ends the open block for a #k450 line at `at`; its MS.
  std::uint64_t comment(runtime::Nanos at);

  std::shared_ptr<platform::End> far_;
  runtime::Kernel& kernel_;
  runtime::LineWriter file_;
  platform::UartSide* uart_ = nullptr;

  struct Block {
    char op = 0;  // 0: none open
    std::string bytes;
    runtime::Nanos first = 0;
    runtime::Nanos last = 0;
  };
  Block open_;
  runtime::Nanos lastOp_ = 0;    // the last character of the r or w block before
  runtime::Nanos lastLine_ = 0;  // the line before, of any kind (a block's: its last character)
  std::deque<platform::Character> ahead_;  // handed over ahead, not yet ended
  std::optional<platform::Framing> farFraming_;
  std::optional<platform::ModemInputs> farModem_;
};

}  // namespace line
