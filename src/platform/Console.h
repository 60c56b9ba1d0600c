// What the program needs of the console and of the process around it. Each
// platform has its own implementation (posix/, windows/), chosen by the build;
// every function keeps the same promises on all of them.
//
// Keys are read straight from the console, without echo and without waiting
// for Enter, and never touch standard input. The console is in key mode only
// while one key is awaited, and the settings it had are put back on every way
// out: the ending signals and console events, the crash signals, and a stop
// for as long as it lasts. No wait for keys, input or
// output keeps a hang-up or termination request from ending it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// How the dialogue stands, as far as the system is concerned. Anything but
// notYet ends it: the menu loop stops after the command under way, and
// InterpreterInterface::endDialogue ends the program accordingly. Q is the
// program's own way out, unknown here: after Q the ending is still notYet.
enum class Ending {
    notYet,        // nothing has ended the dialogue
    noTerminal,    // there was never a console to read keys from
    terminalLost,  // the console went away while the program ran
    outputLost,    // standard output failed; nothing more can be shown
    signal,        // a request to end: a hang-up, Ctrl-C, … (takeEndingRequest())
};

// Opens the keystroke channel, notes the console's settings and installs the
// handlers of the ending signals or console events. Called once, first.
// Until then the ending is noTerminal.
void startConsole();

// The ending that has come, requests held back until now included: a
// request outranks the others, and of those the first that came counts.
Ending ending();

// The next key pressed, not echoed, as the bytes of one character in
// character: a UTF-8 sequence whole, or one byte that is none; ESC alone for
// every key that sends an escape sequence. Its first byte (0 to 255) is
// returned; -1, with character empty, at once when no key can be read: an
// ending has then come.
int readKeyCode(std::string& character);

// Reads up to size bytes of standard input into buffer, waiting for them.
// 0 at end of input, on a read error, or at once when standard output has
// failed or an ending has been requested.
std::size_t readInput(char* buffer, std::size_t size);

// Writes all of text to standard output. False when standard output fails
// (the ending is then outputLost, or signal where the failure came with a
// signal), once it has failed, or once an ending has been requested; a
// failed write is never tried again.
bool writeOutput(std::string_view text);

// True when standard output is a terminal (the console on Windows), where
// control characters in the user's text would be obeyed instead of shown.
bool outputIsTerminal();

// One message on standard error, as far as it goes.
void writeError(std::string_view text);

// The request to end that has arrived, else 0, taking one first that is
// held back (on POSIX systems, a signal sent since the last wait is let in
// here); once taken, it stays. On POSIX systems the request is the signal
// (SIGHUP, SIGTERM, SIGINT, SIGQUIT and every other that ends a process but
// the crash signals), on Windows a console event (Ctrl-C, Ctrl-Break, the
// console closed, logoff, shutdown). These do not end the program where
// they arrive: a save under way is finished, the waits for input, keys and
// output give up, and the program keeps its lines and then ends by
// endBySignal.
int takeEndingRequest();

// From now on a crash (on POSIX systems: SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS, sent by the system or by another program) calls
// rescue once, from the signal's handler, before the console's settings go
// back and the process ends by the same signal: rescue may make only
// async-signal-safe calls and take no memory. On Windows a crash puts the
// console back and keeps nothing: rescue is never called there.
void keepOnCrash(void (*rescue)());

// Puts the console's settings back and ends the process as signalNumber
// (or the matching console event) would have.
[[noreturn]] void endBySignal(int signalNumber);

}  // namespace platform
