// The poll-and-log test: the rest of main once ENTER has left the menu.
#pragma once

// Opens the chosen port and the log, then polls the instrument until
// Escape ends the test; returns main's exit status. A key in a pause and
// every failure end the program from inside.
int Runthetest();
