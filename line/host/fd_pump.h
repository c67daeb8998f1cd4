// One host stream (a tty, a pty master, a socket) served by the machine
// thread: it reads what arrives while there is room for it, writes what is
// queued for it, and says when the stream has gone. Nothing here blocks on
// the host, and everything runs with the machine lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "line/host/host_io.h"
#include "runtime/host_kernel.h"

namespace line {

class FdPump {
 public:
  // Each is called on the machine thread, machine lock held.
  struct Handlers {
    // How many bytes may be taken now; 0 holds reading back.
    std::function<std::size_t()> room;
    // Bytes read, at most room() of them, which reached the host at
    // `arrived` or, read after a while unwatched, at the earliest then.
    std::function<void(const std::uint8_t* data, std::size_t size, runtime::Nanos arrived)> received;
    // Optional: until when what arrives may be left unread, to be read in
    // one go then (0: read each byte as it comes).
    std::function<runtime::Nanos()> quietUntil;
    // The stream has ended (end of file, hangup, an error): `reason` says
    // which. Called once; the pump then neither reads nor writes.
    std::function<void(const std::string& reason)> ended;
    // Set: an end of file is a peer that will send no more but may still
    // read (a socket it shut down for writing). Called once; the pump stops
    // reading and goes on writing until a write fails. Unset: an end of
    // file ends the stream.
    std::function<void()> readEnded;
  };

  // Does not own `fd`, which must be non-blocking. Machine lock held, for
  // the constructor and every call below.
  FdPump(runtime::HostKernel& kernel, HostIo& io, int fd, Handlers handlers);
  ~FdPump();
  FdPump(const FdPump&) = delete;
  FdPump& operator=(const FdPump&) = delete;

  // Writes bytes to the host, or queues what the stream cannot take at
  // once. Dropped once the stream has ended.
  void send(const std::uint8_t* data, std::size_t size);
  // room() may have changed.
  void wake() { watchFor(); }
  // Whether bytes queued for the host have not all been written.
  bool sending() const { return !outgoing_.empty(); }

 private:
  void ready(short revents);
  void readSome(short revents);
  // Writes what it can; false when the stream has ended.
  bool writeQueued();
  ssize_t put(const std::uint8_t* data, std::size_t size);
  void end(const std::string& reason);
  // Whether to read now, or hold reading, from the state below.
  void watchFor();
  void applyEvents();  // the events to wait for
  // Reading is left off until `until`, or taken up again.
  void holdReading(runtime::Nanos until);
  void resumeReading();

  runtime::HostKernel& kernel_;
  HostIo& io_;
  const int fd_;
  const bool socket_;  // written with send(), so that a gone peer is EPIPE, not SIGPIPE
  Handlers handlers_;
  runtime::HostKernel::WatchId watch_ = 0;
  runtime::Kernel::EventId failureReport_ = 0;
  runtime::Kernel::EventId heldRead_ = 0;
  runtime::Nanos heldReadAt_ = 0;
  runtime::Nanos unwatchedSince_ = -1;  // reading held since then, or -1
  std::vector<std::uint8_t> outgoing_;
  bool reading_ = false;  // waiting for input
  bool ended_ = false;
  bool readDone_ = false;  // the peer sends no more, but still reads
};

}  // namespace line
