#include "app/stop_signals.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include "app/globals.h"

namespace {

volatile std::sig_atomic_t stopsignal = 0;

// Only notes the signal: the poller releases the port from its own loop,
// never from inside the handler, where the driver may be half-way through
// a call.
void Notestopsignal(int signo) { stopsignal = signo; }

}  // namespace

void Catchstopsignals() {
  for (int signo : {SIGTERM, SIGHUP, SIGINT}) std::signal(signo, &Notestopsignal);
}

void Checkstopsignals() {
  if (stopsignal == 0) return;
  const int signo = stopsignal;
  ComClose(com);
  com = nullptr;
  if (fileout != nullptr) platform::fclose(fileout);
  fileout = nullptr;
  std::exit(128 + signo);
}
