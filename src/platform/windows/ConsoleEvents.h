// The handler of the console's control events, which startConsole installs.
// Declared here so that a test can deliver the events no test can cause
// (closing the console window, logging off, shutting down).
#pragma once

#include <windows.h>

namespace platform::windows {

// Ctrl-C, Ctrl-Break, a closed console, logoff and shutdown: the program's
// waits give up (a save under way is finished first), it keeps its lines
// and ends through endBySignal. For Ctrl-C and Ctrl-Break the handler
// returns at once; for the others it never returns, since Windows ends the
// process when it does.
BOOL WINAPI onConsoleEvent(DWORD event);

}  // namespace platform::windows
