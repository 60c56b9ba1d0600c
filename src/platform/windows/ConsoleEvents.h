// The handler of the console's control events, which startConsole installs.
// Declared here so that a test can deliver the events no test can cause
// (closing the console window, logging off, shutting down).
#pragma once

#include <windows.h>

namespace platform::windows {

// Ctrl-C and Ctrl-Break: the console mode put back, then the end, at once.
// A closed console, logoff and shutdown: the hang-up. The program's waits
// give up, it keeps its lines and ends through endBySignal; this handler
// never returns, since Windows ends the process when it does.
BOOL WINAPI onConsoleEvent(DWORD event);

}  // namespace platform::windows
