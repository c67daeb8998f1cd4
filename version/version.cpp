/*
 * Joins the program name and build-time strings into one newline-terminated line.
 */
#include "version/version.h"

#include "version/build_info.h"

namespace version {

std::string versionLine(std::string_view program) {
  std::string line = std::string(program) + " " + kProjectVersion;
  // Without this test, an empty describe string would print " (git )".
  if (*kGitDescribe != '\0') line += std::string(" (git ") + kGitDescribe + ")";
  return line + "\n";
}

}  // namespace version
