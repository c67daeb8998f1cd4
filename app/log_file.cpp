#include "app/log_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/failure_screens.h"
#include "app/globals.h"
#include "platform/dos_file.h"

namespace {

constexpr char kLogName[] = "RDGLOG.TXT";

[[noreturn]] void Logfailed(const char* doing, int error) {
  char text[sizeof message];
  std::snprintf(text, sizeof text, "ERROR: %s %s: %s", doing, kLogName, std::strerror(error));
  Errorhandler(text);
}

}  // namespace

void Openthelog() {
  fileout = platform::fopen(kLogName, "a");
  if (fileout == nullptr) Logfailed("opening", errno);
}

void Writethelogline() {
  // The line ends at the first CR, or at an LF when no CR comes first (an
  // instrument that ends its lines with LF alone), or where the bytes read
  // end (a reply longer than DISPLAY_DATA), and never runs past
  // DISPLAY_DATA2.
  // The cursors are copied in local variables and stored at the end: a
  // byte stored through a char pointer could be any variable, the cursors
  // too, so the compiler would reload and store them at every byte.
  char* from = DISPLAY_DATA;
  char* to = DISPLAY_DATA2;
  while (*from != '\r' && *from != '\n' && *from != '\0' && to < DISPLAY_DATA2 + sizeof DISPLAY_DATA2 - 1) {
    *to++ = *from++;
  }
  *to = '\0';
  fptr1 = from;
  fptr2 = to;
  // Each line is flushed at once and checked: a full disk or a failing
  // device must stop the test, not let it go on counting lost readings.
  if (platform::fprintf(fileout, "%s\n", DISPLAY_DATA2) < 0 || platform::fflush(fileout) != 0) {
    Logfailed("writing", errno);
  }
}
