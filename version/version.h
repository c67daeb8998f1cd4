// The project's version, and the source it was built from.
#pragma once

#include <string>
#include <string_view>

namespace version {

// "k450demo 0.9.0" or, built from a git checkout, "k450demo 0.9.0 (git 38e26af-dirty)":
// the line --version prints.
std::string versionLine(std::string_view program);

}  // namespace version
