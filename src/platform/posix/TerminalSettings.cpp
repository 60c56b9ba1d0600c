// The terminal's settings (see TerminalSettings.h).
#include "platform/posix/TerminalSettings.h"
#include "platform/posix/Signals.h"
#include "platform/posix/Terminal.h"

#include <atomic>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace platform::posix {
namespace {

// The line editor's settings are the ones wanted (useLineMode), until a key
// is awaited or the end. Read by no handler.
bool lineEditorsWanted = false;

termios keyModeFrom(const termios& settings)
{
    termios raw = settings;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

// Bracketed paste on or off, on the terminal the line editor draws on.
void setBracketedPaste(bool on)
{
    const std::string_view sequence = on ? "\x1b[?2004h" : "\x1b[?2004l";
    [[maybe_unused]] const ssize_t written = ::write(handlerShared.pasteTerminal, sequence.data(), sequence.size());
}

// The line editor's settings give way to key mode. Where the keys come
// from the terminal lines are typed at, key mode follows them at once,
// made from the settings found before the line editor's: the terminal's
// own line editing never comes between, to cut a line typed ahead. True
// when key mode is on that way.
bool leaveLineMode(int keyTerminal)
{
    HandlerShared& shared = handlerShared;
    lineEditorsWanted = false;
    shared.pasteWanted = 0;
    if (shared.oursOn == 0 || !sameTerminal(keyTerminal, STDIN_FILENO)) {
        restoreTerminal();
        shared.oursWanted = 0;
        return false;
    }
    if (shared.pasteOn != 0) {
        setBracketedPaste(false);
        shared.pasteOn = 0;
    }
    std::atomic_signal_fence(std::memory_order_acquire);
    shared.settingsOurs = keyModeFrom(shared.settingsFound);
    shared.settingsTerminal = keyTerminal;
    applyOurSettings();
    return true;
}

}  // namespace

// True while the program's process group may change the settings of
// terminal: it is the terminal's foreground group, or the terminal is not
// the controlling one, which has no job control.
bool inForeground(int terminal)
{
    static const pid_t ownGroup = ::getpgrp();  // the program never changes it
    const pid_t group = ::tcgetpgrp(terminal);
    return group < 0 || group == ownGroup;
}

void restoreTerminal()
{
    HandlerShared& shared = handlerShared;
    if (shared.pasteOn != 0) {
        if (inForeground(shared.pasteTerminal))
            setBracketedPaste(false);
        shared.pasteOn = 0;
    }
    if (shared.oursOn != 0) {
        std::atomic_signal_fence(std::memory_order_acquire);
        if (inForeground(shared.settingsTerminal))
            ::tcsetattr(shared.settingsTerminal, TCSANOW, &shared.settingsFound);
        shared.oursOn = 0;
    }
}

void applyOurSettings()
{
    HandlerShared& shared = handlerShared;
    if (shared.oursWanted == 0 || !inForeground(shared.settingsTerminal))
        return;
    if (shared.oursOn == 0) {
        termios found{};
        if (::tcgetattr(shared.settingsTerminal, &found) != 0)
            return;
        shared.settingsFound = found;
        std::atomic_signal_fence(std::memory_order_release);
        shared.oursOn = 1;
    }
    ::tcsetattr(shared.settingsTerminal, TCSANOW, &shared.settingsOurs);
    if (shared.pasteWanted != 0 && shared.pasteOn == 0) {
        setBracketedPaste(true);
        shared.pasteOn = 1;
    }
}

KeyMode::KeyMode(int keyTerminal)
{
    const JobControlHeld held;
    if (lineEditorsWanted && leaveLineMode(keyTerminal))
        return;
    termios found{};
    if (::tcgetattr(keyTerminal, &found) != 0)
        return;
    handlerShared.settingsTerminal = keyTerminal;
    handlerShared.settingsOurs = keyModeFrom(found);
    handlerShared.oursWanted = 1;
    applyOurSettings();
}

KeyMode::~KeyMode()
{
    const JobControlHeld held;
    restoreTerminal();
    handlerShared.oursWanted = 0;
}

void useLineMode(int echoTerminal, bool bracketedPaste)
{
    HandlerShared& shared = handlerShared;
    const JobControlHeld held;
    if (lineEditorsWanted && shared.oursWanted != 0 && shared.settingsTerminal == STDIN_FILENO) {
        // On since the line before, or wanted there in the background.
        if (shared.oursOn == 0)
            applyOurSettings();
        return;
    }
    restoreTerminal();
    termios found{};
    if (::tcgetattr(STDIN_FILENO, &found) != 0)
        return;
    termios editing = found;
    editing.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    editing.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    editing.c_cc[VMIN] = 1;
    editing.c_cc[VTIME] = 0;
    shared.settingsTerminal = STDIN_FILENO;
    shared.settingsOurs = editing;
    shared.pasteTerminal = echoTerminal;
    shared.pasteWanted = bracketedPaste ? 1 : 0;
    lineEditorsWanted = true;
    shared.oursWanted = 1;
    applyOurSettings();
}

void restoreTerminalAtExit()
{
    const JobControlHeld held;
    lineEditorsWanted = false;
    handlerShared.pasteWanted = 0;
    restoreTerminal();
    handlerShared.oursWanted = 0;
}

}  // namespace platform::posix
