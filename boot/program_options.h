// k450demo's own options, answered before the machine is switched on:
// --help and -h (the machine description's items, a pointer to the manual
// page) and --version. A word that starts with '-' and is neither of them
// nor a number is refused; every other argument is the program's.
#pragma once

#include <string>

namespace boot {

std::string programHelp();

// Prints the help or the version and exits with status 0 when an argument
// asks for one, or refuses an unknown option with status 2 (the first of
// them decides); returns otherwise.
void answerProgramOptions();

}  // namespace boot
