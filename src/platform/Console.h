// What the program needs of the console and of the process around it. Each
// platform has its own implementation (posix/, windows/), chosen by the build;
// every function keeps the same promises on all of them.
//
// Keys are read straight from the console, without echo and without waiting
// for Enter, and never touch standard input. The console is in key mode only
// while one key is awaited, and the settings it had are put back on every way
// out, the ending signals and console events included.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

enum class KeyChannel {
    open,  // keys can be read
    none,  // there was never a console to read keys from
    lost,  // the console went away while the program ran
};

// Opens the keystroke channel, notes the console's settings and installs the
// handlers of the ending signals or console events. Called once, first.
void startConsole();

KeyChannel keyChannel();

// The code of the next key pressed (0 to 255), not echoed; -1 at once when no
// key can be read (no console, a lost one, or an ending has been requested).
int readKeyCode();

// Reads up to size bytes of standard input into buffer, waiting for them.
// 0 at end of input, on a read error, or once an ending has been requested.
std::size_t readInput(char* buffer, std::size_t size);

// Writes all of text to standard output. False once standard output has
// failed or an ending has been requested; nothing is retried after that.
bool writeOutput(std::string_view text);

// One message on standard error, as far as it goes.
void writeError(std::string_view text);

// The hang-up or termination request that has arrived, else 0. These do not
// end the program where they arrive: the reads give up, and the program keeps
// its lines and then ends by endBySignal.
int pendingTermination();

// True when no key can ever be read again: no console, a lost console, or a
// termination request.
bool keysEnded();

// Puts the console's settings back and ends the process as signalNumber
// (or the matching console event) would have.
[[noreturn]] void endBySignal(int signalNumber);

}  // namespace platform
