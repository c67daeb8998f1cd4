// Written at build time into build_info.cpp (build_info.cpp.in); only that
// file is compiled again when the checkout's state changes.
#pragma once

namespace version {

extern const char kProjectVersion[];  // CMake's project(VERSION)
extern const char kGitDescribe[];     // git describe of the checkout, empty outside one

}  // namespace version
