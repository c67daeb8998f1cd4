/*
 * Defines the state that the menu, the test loop, the log and the exit paths share; a null fileout
 * tells Errorhandler and Checkstopsignals there is no log to close.
 */
#include "app/globals.h"

std::uint32_t runnumber = 0;
std::uint16_t baudrate = 19200;
std::int16_t comnumber = 1;
std::int32_t rundelay = 0;
COM com = nullptr;
platform::TextFile* fileout = nullptr;
signed char in_key = 0;
char message[80] = "";
std::uint16_t x = 0;
std::uint32_t startoftest = 0;
std::uint32_t starttime = 0;
std::uint32_t lasttime = 0;
std::uint32_t testduration = 0;
std::int32_t secs_now = 0;
std::int32_t delaytill = 0;
char DISPLAY_DATA[51] = "";
char DISPLAY_DATA2[50] = "";
char* fptr1 = nullptr;
char* fptr2 = nullptr;
