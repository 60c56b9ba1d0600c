// The terminal's settings on POSIX systems: key mode while a key is
// awaited, the line editor's settings while lines are typed, and the
// settings found put back exactly on every way out and for as long as a
// stop lasts. What the signal handlers read of them is in HandlerShared
// (Signals.h). Internal to the POSIX console.
#pragma once

namespace platform::posix {

// The settings found back where ours are on, bracketed paste off; in the
// background they are left as they are. Called with SIGTTOU held back (a
// handler, or JobControlHeld).
void restoreTerminal();

// Ours on, where they are wanted and the program is in the foreground: the
// settings found are noted first, unless ours were on already (and the
// shell may have changed them during a stop the program did not see).
// Called with SIGTTOU held back.
void applyOurSettings();

// Puts the terminal in key mode for the lifetime of the object and back
// exactly as it was found afterwards, as far as the program is in the
// foreground meanwhile: in the background it waits with the settings as
// they are, and key mode comes once it is continued in the foreground.
class KeyMode {
public:
    explicit KeyMode(int keyTerminal);
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;
    ~KeyMode();
};

// At the end of the program: the line editor's settings stay on between
// lines, so they go here.
void restoreTerminalAtExit();

}  // namespace platform::posix
