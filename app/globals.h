// All of the poller's state, with its start values in globals.cpp. Nothing
// resets it: one run of the program performs at most one test.
#pragma once

#include <cstdint>

#include "platform/dos_file.h"
#include "serial/com.h"

// Processor-clock ticks a second.
inline constexpr double kTicksPerSecond = 18.2;

extern std::uint32_t runnumber;     // replies written to the log file
extern std::uint16_t baudrate;      // 1200, 2400, 4800, 9600 or 19200
extern std::int16_t comnumber;      // COM port, 1 to 4
extern std::int32_t rundelay;       // pause after each logged reply, in ticks
extern COM com;                     // the open port
extern platform::TextFile* fileout;  // the open log file
extern signed char in_key;          // the last key byte read
extern char message[80];            // the centred line being drawn
extern std::uint16_t x;             // what ComPuts returned for the latest request
extern std::uint32_t startoftest;   // calendar clock when the test began
extern std::uint32_t starttime;     // calendar clock at the start of the current wait
extern std::uint32_t lasttime;      // latest calendar clock inside a wait
extern std::uint32_t testduration;  // seconds from startoftest to the latest reply
extern std::int32_t secs_now;       // out-parameter of every calendar-clock reading
extern std::int32_t delaytill;      // processor-clock tick at which the pause ends
extern char DISPLAY_DATA[51];       // the latest reply as received
extern char DISPLAY_DATA2[50];      // the latest reply up to its CR: the log line
extern char* fptr1;                 // read cursor of the copy into DISPLAY_DATA2
extern char* fptr2;                 // write cursor of that copy
