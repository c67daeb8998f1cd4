// The I/O thread of one host stream (a tty, a pty master, a socket): reads
// what arrives while there is room for it, writes what is queued for it, and
// says when the stream has gone. The machine thread never blocks on the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line/host_io.h"

namespace line {

class FdPump {
 public:
  struct Handlers {
    // How many bytes may be taken now; 0 holds reading back.
    std::function<std::size_t()> room;
    // Bytes read, at most room() of them.
    std::function<void(const std::uint8_t* data, std::size_t size)> received;
    // The stream has ended (end of file, hangup, an error): `reason` says
    // which. Called once; the pump then neither reads nor writes.
    std::function<void(const std::string& reason)> ended;
    // Set: an end of file is a peer that will send no more but may still
    // read (a socket it shut down for writing). Called once; the pump stops
    // reading and goes on writing until a write fails. Unset: an end of
    // file ends the stream.
    std::function<void()> readEnded;
  };

  // Does not own `fd`, which must be non-blocking. The thread starts at once.
  FdPump(HostIo& io, int fd, Handlers handlers);
  ~FdPump();  // stops the thread
  FdPump(const FdPump&) = delete;
  FdPump& operator=(const FdPump&) = delete;

  // Writes bytes to the host, or queues what the stream cannot take at
  // once for the thread; any thread, never blocks. Dropped once the stream
  // has ended.
  void send(const std::uint8_t* data, std::size_t size);
  // Makes the thread look at room() again; any thread.
  void wake();
  // Whether bytes queued for the host have not all been written; any thread.
  bool sending();

 private:
  void run();
  bool writeQueued();
  void end(const std::string& reason);

  HostIo& io_;
  const int fd_;
  Handlers handlers_;
  int wakeFd_ = -1;
  std::mutex lock_;  // guards the fields below
  std::vector<std::uint8_t> outgoing_;
  bool writing_ = false;  // the thread is writing what it took from outgoing_
  bool stopping_ = false;
  bool ended_ = false;
  std::string failure_;  // a direct write's error, for the thread to report
  std::thread thread_;
};

}  // namespace line
