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
  fptr1 = DISPLAY_DATA;
  fptr2 = DISPLAY_DATA2;
  while (*fptr1 != '\r' && *fptr1 != '\n' && *fptr1 != '\0' &&
         fptr2 < DISPLAY_DATA2 + sizeof DISPLAY_DATA2 - 1) {
    *fptr2++ = *fptr1++;
  }
  *fptr2 = '\0';
  // Each line is flushed at once and checked: a full disk or a failing
  // device must stop the test, not let it go on counting lost readings.
  if (platform::fprintf(fileout, "%s\n", DISPLAY_DATA2) < 0 || platform::fflush(fileout) != 0) {
    Logfailed("writing", errno);
  }
}
