// RDGLOG.TXT: one line per reply, appended, each line flushed as it is
// written so that a failing disk cannot lose readings unnoticed.
#pragma once

// Opens the log into fileout; on failure ends through the error screen.
void Openthelog();
// Copies the reply's text into DISPLAY_DATA2 and writes it as one line; a
// write that fails ends through the error screen.
void Writethelogline();
