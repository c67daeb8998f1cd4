// SIGTERM, SIGHUP and SIGINT while the port is open end the program in an
// orderly way: the port and the log are released first, then the program
// exits with 128 plus the signal's number.
#pragma once

// From here on the three signals are only noted; Checkstopsignals acts.
void Catchstopsignals();
// Ends the program if one of them has arrived. Called from every wait.
void Checkstopsignals();
