// The keystroke channel and everything that touches the terminal's settings
// or the program's signals.
//
// Keys are read from the controlling terminal (/dev/tty), so standard input
// may be a pipe or a file; where /dev/tty cannot be opened but standard input
// is a terminal, keys come from standard input. The terminal is switched to
// key mode (no ICANON, no ECHO) only while one key is awaited, and the
// settings it had are put back on every way out, signals included.
#pragma once

namespace console {

enum class KeyChannel {
    open,  // keys can be read
    none,  // there was never a terminal to read keys from
    lost,  // the terminal went away while the program ran
};

// Opens the keystroke channel, notes the terminal settings and installs the
// signal handlers. Called once, before anything is read.
void startConsole();

// The descriptor keys are read from, or -1 when there is none.
int keyDescriptor();
KeyChannel keyChannel();
void markKeyChannelLost();

// SIGHUP or SIGTERM, once one has arrived, else 0. These two do not end the
// program inside the handler: the reads give up, and the program saves its
// lines and then ends by the same signal (see endBySignal).
int pendingTermination();

// True when no key can ever be read again: no terminal, a lost terminal, or
// a termination request.
bool keysEnded();

// Waits until descriptor is ready for events (POLLIN or POLLOUT); the only
// place where SIGHUP and SIGTERM are let in. False once termination is
// pending.
bool waitForDescriptor(int descriptor, short events);

// Puts the terminal in key mode for the lifetime of the object and back
// exactly as it was found afterwards.
class KeyMode {
public:
    explicit KeyMode(int keyDescriptorToUse);
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;
    ~KeyMode();

private:
    int descriptor;
    bool active = false;
};

// Restores the terminal and ends the process by signalNumber's default action.
[[noreturn]] void endBySignal(int signalNumber);

}  // namespace console
