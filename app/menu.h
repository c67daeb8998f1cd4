// The settings menu and what every screen of the poller shares.
#pragma once

// The column that centres `text` on the 80-column screen: 40 - length / 2.
int centredColumn(const char* text);

// Clears the screen and draws the menu from baudrate and comnumber.
void Mainmenu();
// Discards every key already typed, leaving in_key 0.
void Flushthekeyboard();
