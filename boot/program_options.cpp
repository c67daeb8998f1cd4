/*
 * Answers the options that need no machine, then ends the process, or returns so that the program
 * can go on. The words come from the kernel's copy of the command line and are examined in order
 * until one of them decides. Leaving is by _Exit, which runs no atexit handlers or static
 * destructors, so output has to be flushed by hand first.
 */
#include "boot/program_options.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/bounded_input.h"
#include "version/version.h"

namespace boot {
namespace {

// Power-on runs before main has its arguments; the kernel keeps them.
std::vector<std::string> arguments() {
  // If the file cannot be read the text is empty, there are no words, and the program starts as if
  // it had no options.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  // Each word ends with a NUL: "k450demo", NUL, "--help", NUL gives words at 0 and 9, and start
  // then reaches the size, 16. An empty argument stays as an empty word.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    // Without a closing NUL the count is huge, and substr cuts it to what is left.
    words.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Drops the program's own name, which is not an argument.
  if (!words.empty()) words.erase(words.begin());
  return words;
}

// The pause is read with atof, which takes a sign: "-2" and "-.5" are
// pauses, as is any word atof finds a number at the start of.
bool isNumber(const std::string& word) {
  // strtod leaves `end` at the start when it finds no number, so "-x" is none while "-2s" is one.
  char* end = nullptr;
  std::strtod(word.c_str(), &end);
  return end != word.c_str();
}

}  // namespace

// The defaults named here repeat those set in Description and its constructor; change both
// together.
std::string programHelp() {
  return "Usage: k450demo [PAUSE-SECONDS]\n"
         "A bench-instrument poller: a settings menu (B baud, C port, Enter starts\n"
         "the test, Escape leaves), then a test that polls the instrument and appends\n"
         "each reading to RDGLOG.TXT in the current directory, pausing PAUSE-SECONDS\n"
         "after each.\n"
         "\n"
         "K450_MACHINE describes the emulated PC: items NAME=VALUE separated by blanks\n"
         "or ';', such as K450_MACHINE=\"mode=sim seed=42 keys=script.txt screen=out.txt\".\n"
         "  mode=host|sim       real time, or virtual time (deterministic); default host\n"
         "  seed=N              seed of the simulated instrument's readings; default 1\n"
         "  limit=SECONDS       virtual seconds after which a simulation stops (124)\n"
         "  comN=CABLE          COM1-COM4's cable; default com1=instrument com2=none\n"
         "  comN.uart=KIND      8250 16450 16550 16550a 16750 tl16c750; default 16550a\n"
         "  comN.mcr=0xHH       the modem control register at power-on; default 0x00\n"
         "  comN.record=PATH    writes the dialog at the port's pins there, as a script\n"
         "  pic.imr=0xHH        the 8259A's interrupt mask at power-on; default 0xbc\n"
         "  console=KIND        terminal or headless; default terminal on a terminal\n"
         "  keys=PATH           a key script to press keys from\n"
         "  screen=PATH         writes the final screen there, 25 lines of text\n"
         "  trace=PATH          writes the machine-event trace there\n"
         "  wave=PATH           writes a value change dump of the lines and interrupts\n"
         "  wire=PATH           the same dump's 1-bit signals only, for sigrok's tools\n"
         "CABLE: instrument[:OPT,...] (the simulated instrument; OPT as k450sim's\n"
         "options without the dashes), script:PATH[,journal=PATH] (a recorded dialog\n"
         "replayed), tty:PATH[,nolock] (a host serial device; nolock: without its lock\n"
         "file), tcp:HOST:PORT, rfc2217:HOST:PORT[,local] (a network serial port; local:\n"
         "no modem lines read), nullmodem:M (to COMM), none (a UART, no cable) or absent\n"
         "(no UART).\n"
         "\n"
         "  -h, --help          this text\n"
         "  --version           the version\n"
         "\n"
         "The manual page (man k450demo) describes the instrument's options, the key\n"
         "script, screen, trace and log formats and the exit statuses.\n";
}

void answerProgramOptions() {
  for (const std::string& argument : arguments()) {
    // Exact matches come first, because these words also start with '-' and would be refused
    // below.
    if (argument == "--help" || argument == "-h") {
      std::fputs(programHelp().c_str(), stdout);
    } else if (argument == "--version") {
      std::fputs(version::versionText("k450demo").c_str(), stdout);
    } else if (argument.starts_with('-') && !isNumber(argument)) {
      // A mistyped option would otherwise start the program as a pause.
      std::fprintf(stderr, "k450demo: unknown option %s\nTry 'k450demo --help'.\n",
                   runtime::quotedPrefix(argument).c_str());
      // Nothing is flushed here, as stderr is unbuffered.
      std::_Exit(2);
    } else {
      // A pause or other plain word decides nothing, so "5 --help" still prints the help.
      continue;
    }
    // _Exit need not write out buffered output. Flushing first also lets ferror see a failed
    // write, such as to a full disk, and turn it into status 1.
    std::fflush(stdout);
    std::_Exit(std::ferror(stdout) ? 1 : 0);
  }
}

}  // namespace boot
