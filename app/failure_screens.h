// The two screens that end the program after a failure.
#pragma once

// The error screen for a failure during the test: shows `messagestring`
// (at most 79 characters) and the seconds of operation, waits for a key,
// releases the port and the log, and ends the program with status 0.
[[noreturn]] void Errorhandler(const char* messagestring);

// The screen for a port that cannot be opened: waits for a key and
// releases the (null) port; main then returns comopen_errno.
void Portopenfailure();
