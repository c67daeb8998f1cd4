/*
 * Builds the version texts from the strings fixed at build time; versionText() starts with
 * versionLine(), so the two can't disagree.
 */
#include "version/version.h"

#include "version/build_info.h"

namespace version {

std::string versionLine(std::string_view program) {
  std::string line = std::string(program) + " " + kProjectVersion;
  // An empty describe string drops the whole parenthesis, not just its content.
  if (*kGitDescribe != '\0') line += std::string(" (git ") + kGitDescribe + ")";
  return line + "\n";
}

std::string versionText(std::string_view program) {
  return versionLine(program) +
         "Copyright (c) 2026 The k450demo developers\n"
         "Released under the MIT License (the LICENSE file); it comes with no warranty.\n";
}

}  // namespace version
