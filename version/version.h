// The project's version, and the source it was built from.
#pragma once

#include <string>
#include <string_view>

namespace version {

// "k450demo 0.9.0" or, built from a git checkout, "k450demo 0.9.0 (git 38e26af-dirty)":
// the first line --version prints, and what a wave's header names.
std::string versionLine(std::string_view program);

// What --version prints: that line, the copyright line of LICENSE and the
// licence.
std::string versionText(std::string_view program);

}  // namespace version
